#include "platform/Module.h"

#include <dlfcn.h>

#include <QFile>

#include "platform/Paths.h"

namespace mk::module {

void* entry(const QString& name, const char* symbol, QString* error) {
    const QString file = paths::moduleFile(name);
    // RTLD_LOCAL: what the module brings stays its own; RTLD_NOW: a module
    // that cannot be bound fails here, not at its first call.
    void* handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    void* found = ::dlsym(handle, symbol);
    if (!found) *error = QStringLiteral("%1 is not a module of this program").arg(file);
    return found;
}

}  // namespace mk::module
