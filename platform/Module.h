#pragma once
#include <QString>

namespace mk::module {

// The entry point `symbol` of the module `name` (paths::moduleFile), loaded
// on first use and kept to the end of the process; null with the reason in
// `error` when the module is missing or is not one of ours.
void* entry(const QString& name, const char* symbol, QString* error);

// A module's table of functions, or why there is none.
template <class Functions>
struct Loaded {
    const Functions* functions = nullptr;
    QString error;
};

// The table of the module `name`. `linkedIn` is the module's entry point when
// its code is linked into the program itself (the tests: a weak symbol, null
// otherwise); else the module is loaded. A table whose first member, its
// layout, is not `layout` is from another build and refused.
template <class Functions>
Loaded<Functions> load(const Functions* (*linkedIn)(), const char* name, const char* symbol, size_t layout) {
    Loaded<Functions> result;
    using Entry = const Functions* (*)();
    Entry found = linkedIn;
    if (!found) found = reinterpret_cast<Entry>(entry(QString::fromLatin1(name), symbol, &result.error));
    const Functions* functions = found ? found() : nullptr;
    if (functions && functions->layout != layout)
        result.error =
            QStringLiteral("%1 is from another build of Morrowkeep").arg(QString::fromLatin1(name));
    else
        result.functions = functions;
    return result;
}

}  // namespace mk::module
