#pragma once
#include <QString>
#include <functional>
#include <optional>

namespace mk {

// `morrowkeep --add-account ADDRESS`: reads the password from standard input,
// runs the same sign-in check as the accounts pane, and on success stores the
// account, its password and its folder list. Returns 0 when the account was
// added, 1 (after printing why) otherwise.
int addAccountCommand(const QString& address);

namespace mail {
class AccountCheck;
}
// The terminal's sign-in check of `address`, started by `begin` (false: it
// was refused before connecting, and said why); waits for the check and the
// folder list, as --add-account does. Returns the exit code.
int checkAndAddAccount(const QString& address, const std::function<bool(mail::AccountCheck&)>& begin);

// One line from standard input, without its line end; not echoed when standard
// input is a terminal. Nothing at end of input.
std::optional<QString> readPasswordLine(const QString& prompt);

}  // namespace mk
