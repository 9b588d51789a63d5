#pragma once
#include <QString>

namespace mk::module {

// The entry point `symbol` of the module `name` (paths::moduleFile), loaded
// on first use and kept to the end of the process; null with the reason in
// `error` when the module is missing or is not one of ours.
void* entry(const QString& name, const char* symbol, QString* error);

}  // namespace mk::module
