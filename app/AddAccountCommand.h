#pragma once
#include <QString>
#include <optional>

namespace mk {

// `morrowkeep --add-account ADDRESS`: reads the password from standard input,
// runs the same sign-in check as the accounts pane, and on success stores the
// account, its password and its folder list. Returns 0 when the account was
// added, 1 (after printing why) otherwise.
int addAccountCommand(const QString& address);

// One line from standard input, without its line end; not echoed when standard
// input is a terminal. Nothing at end of input.
std::optional<QString> readPasswordLine(const QString& prompt);

}  // namespace mk
