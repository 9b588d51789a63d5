#pragma once
#include <QString>

namespace mk {

// `morrowkeep --add-account ADDRESS --oauth`: signs in with Google in the
// browser (its address printed alone on a line of standard output, the
// browser opened when there is a desktop), then checks and adds the account
// as --add-account does. Returns 0 when the account was added.
int addGoogleAccountCommand(const QString& address);

// `morrowkeep --oauth-client FILE`: imports the OAuth client of a Google
// "Desktop app" client file into the settings.
int oauthClientCommand(const QString& path);

}  // namespace mk
