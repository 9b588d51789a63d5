// Signing in with Google's OAuth 2.0 as the mail layer does it, against the
// test bed's authorization server and a Dovecot that checks tokens with it.
#include <QJsonArray>
#include <QTcpSocket>
#include <QtTest>
#include <optional>

#include "core/Names.h"
#include "core/SettingsStore.h"
#include "mail/OAuthFlow.h"
#include "mail/OAuthTokens.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/OAuthServer.h"
#include "tests/fixtures/TempHome.h"
#include "tests/mail/SessionRun.h"

using namespace mk;
using mk::test::DovecotServer;
using mk::test::OAuthServer;
namespace oauth = mk::mail::oauth;

namespace {

// Resets the store before copying the server's settings, so nothing from an earlier server
// remains. The tests call it once the server has started and before `signIn`, which builds its
// client from `oauth::client()`.
void pointSettingsAt(const OAuthServer& server) {
    SettingsStore::resetStandard();
    for (const auto& [key, value] : server.settings()) SettingsStore::standard().setString(key, value);
}

// An empty `answer` means the flow didn't finish within the wait; `consentPage` stays empty when
// no browser was asked for.
struct SignIn {
    std::optional<oauth::TokenAnswer> answer;
    QUrl consentPage;
};

// Runs the flow for `address`; the test plays the browser, with `state`
// replacing the real one when given.
SignIn signIn(OAuthServer& server, const QString& address, const QString& state = QString(),
              OAuthServer::BrowserVisit* visitOut = nullptr) {
    // Declared before `flow`, whose handlers write into it by reference, so it outlives them.
    SignIn result;
    oauth::SignInFlow flow(oauth::client());
    // Both signals are connected before `start`: the page address is used right after that call
    // returns, so `openBrowser` has to arrive during it.
    QObject::connect(&flow, &oauth::SignInFlow::openBrowser,
                     [&](const QUrl& url) { result.consentPage = url; });
    QObject::connect(&flow, &oauth::SignInFlow::finished,
                     [&](const oauth::TokenAnswer& a) { result.answer = a; });
    QString error;
    // A flow that can't start is reported as an answer carrying the error, so callers have one
    // place to look.
    if (!flow.start(address, &error)) {
        oauth::TokenAnswer failed;
        failed.error = error;
        result.answer = failed;
        return result;
    }
    const OAuthServer::BrowserVisit visit = server.visit(result.consentPage, state);
    if (visitOut) *visitOut = visit;
    (void)QTest::qWaitFor([&] { return result.answer.has_value(); }, 20000);
    // A timeout after 20 seconds isn't reported separately; `answer` is then still empty, which is
    // why callers test it before reading it.
    return result;
}

// Runs the account check with a wrong password, so success shows that the token was what signed
// in. A result that converts to false means no error.
mail::ImapError checkAccount(const DovecotServer& imap, const std::shared_ptr<oauth::AccessTokens>& tokens) {
    auto session = test::sessionFor(imap, QStringLiteral("not the password"));
    session->setAccessTokens(tokens);
    QObject context;
    return test::run<mail::Unit>(session->checkAccountOperation(), &context).first;
}

// The authorization server, a Dovecot checking tokens with it, and its user
// signed in: the tokens of the browser sign-in granted.
struct SignedIn {
    // `auth` comes before `imap`, so on destruction Dovecot goes first, while the server it asks
    // about tokens still exists.
    OAuthServer auth;
    DovecotServer imap;
    std::shared_ptr<oauth::AccessTokens> tokens;
    QString error;  // why not, when `tokens` is null

    // `lifetime`: of the access token of the sign-in (later ones: an hour).
    explicit SignedIn(int lifetime = 3600) {
        // A constructor can't return a result, so each failing step fills `error` and leaves
        // `tokens` null. Tests check `tokens` before using anything else here.
        if (!auth.start()) {
            error = auth.errorString();
            return;
        }
        pointSettingsAt(auth);
        // Needs the address of a running authorization server, and has to come before Dovecot
        // starts.
        imap.enableOAuth(auth.url("/introspect"));
        if (!imap.start()) {
            error = imap.errorString();
            return;
        }
        auth.control({{"lifetime", lifetime}});
        const SignIn done = signIn(auth, imap.user());
        // Put back before any refresh can happen; with 30 still in force, a refreshed token would
        // be short-lived too.
        auth.control({{"lifetime", 3600}});
        if (!done.answer || done.answer->kind != oauth::TokenAnswer::Kind::Granted) {
            error = done.answer ? done.answer->error : QStringLiteral("no answer");
            return;
        }
        tokens = oauth::tokensFor(imap.user());
        tokens->grant(done.answer->tokens);
    }
};

}  // namespace

// Each test builds its own servers and signs in through `signIn` or `SignedIn`, then judges the
// outcome by the error returned and by the counters in the authorization server's `stats()`. Those
// counters show what an error can't, such as how often a refresh was asked for. QtTest calls
// `init` before and `cleanup` after each test, also when one fails, so settings, tokens and the
// handler don't carry over.
class OAuthSignInTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup() { oauth::forgetAllTokens(); }
    void pkceChallengeIsS256();
    void signsInByTokenWithEitherMechanism_data();
    void signsInByTokenWithEitherMechanism();
    void wrongStateIsRefused();
    void listenerTakesOneRedirectOnly();
    void refusedTokenIsRefreshedOnce();
    void shortLivedTokenIsRefreshedBeforeUse();
    void revokedRefreshTokenEndsTheSignInOnce();
    void noClientNoSignIn();

  private:
    std::unique_ptr<test::TempHome> home_;
};

void OAuthSignInTest::init() {
    home_.reset();  // the old one puts the environment back first
    // Assigning without the reset above would construct the new home first and then destroy the
    // old one, whose restoring would undo the new environment.
    home_ = std::make_unique<test::TempHome>();
    SettingsStore::resetStandard();
    // A handler left by an earlier test holds references to that test's locals, so it must be gone
    // before tokens are used again.
    oauth::setSignInAgainHandler(nullptr);
}

void OAuthSignInTest::pkceChallengeIsS256() {
    // RFC 7636, appendix B.
    QCOMPARE(oauth::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
             QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

void OAuthSignInTest::signsInByTokenWithEitherMechanism_data() {
    QTest::addColumn<QStringList>("mechanisms");
    QTest::addRow("XOAUTH2 (with SASL-IR)") << QStringList{"xoauth2"};
    QTest::addRow("OAUTHBEARER where XOAUTH2 is not offered") << QStringList{"oauthbearer"};
}

// Takes the whole path with one mechanism offered at a time: consent in the browser, code
// exchanged for tokens, tokens used for the IMAP sign-in.
void OAuthSignInTest::signsInByTokenWithEitherMechanism() {
    QFETCH(QStringList, mechanisms);
    OAuthServer auth;
    QVERIFY2(auth.start(), qPrintable(auth.errorString()));
    pointSettingsAt(auth);
    DovecotServer imap;
    imap.enableOAuth(auth.url("/introspect"), mechanisms);
    QVERIFY2(imap.start(), qPrintable(imap.errorString()));

    OAuthServer::BrowserVisit visit;
    const SignIn done = signIn(auth, imap.user(), QString(), &visit);
    QVERIFY(done.answer);
    QVERIFY2(done.answer->kind == oauth::TokenAnswer::Kind::Granted, qPrintable(done.answer->error));
    QCOMPARE(visit.status, 200);
    QVERIFY(visit.page.contains("You can close this tab"));
    const QUrlQuery consent(done.consentPage);
    QCOMPARE(consent.queryItemValue("scope", QUrl::FullyDecoded), QStringLiteral("https://mail.google.com/"));
    QCOMPARE(consent.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
    // Only the loopback address is compared, since the port is not fixed in the test.
    QVERIFY(consent.queryItemValue("redirect_uri", QUrl::FullyDecoded).startsWith("http://127.0.0.1:"));

    auto tokens = oauth::tokensFor(imap.user());
    tokens->grant(done.answer->tokens);
    const mail::ImapError error = checkAccount(imap, tokens);
    QVERIFY2(!error, qPrintable(error.text + "\n" + imap.log()));
    // A token just granted has an hour left and must be used as it is.
    QCOMPARE(auth.stats().value("refreshes").toInt(), 0);
}

void OAuthSignInTest::wrongStateIsRefused() {
    OAuthServer auth;
    QVERIFY2(auth.start(), qPrintable(auth.errorString()));
    pointSettingsAt(auth);
    OAuthServer::BrowserVisit visit;
    // The visit returns with `forged-state` in place of the flow's own value. The flow must fail,
    // the browser must get a 400, and the count of grants must stay at 0.
    const SignIn done = signIn(auth, "alice@example.com", "forged-state", &visit);
    QVERIFY(done.answer);
    QVERIFY(done.answer->kind == oauth::TokenAnswer::Kind::Failed);
    QVERIFY2(done.answer->error.contains("state"), qPrintable(done.answer->error));
    QCOMPARE(visit.status, 400);
    // The code was never exchanged.
    QCOMPARE(auth.stats().value("grants").toInt(), 0);
}

void OAuthSignInTest::listenerTakesOneRedirectOnly() {
    OAuthServer auth;
    QVERIFY2(auth.start(), qPrintable(auth.errorString()));
    pointSettingsAt(auth);
    const SignIn done = signIn(auth, "alice@example.com");
    QVERIFY(done.answer && done.answer->kind == oauth::TokenAnswer::Kind::Granted);
    // The listener has closed: a second redirect finds nobody.
    const QUrlQuery consent(done.consentPage);
    // The port is known only from the redirect address inside the consent page's query.
    const QUrl redirect(consent.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(redirect.port()));
    QVERIFY(!probe.waitForConnected(2000));
}

void OAuthSignInTest::refusedTokenIsRefreshedOnce() {
    SignedIn bed;
    QVERIFY2(bed.tokens, qPrintable(bed.error));
    // The token still looks valid here, but the server no longer takes it.
    QVERIFY(bed.auth.control({{"expire_access", true}}));
    // One call covers it all: the old token is refused, a refresh gets a new one, and the second
    // attempt succeeds. The caller sees no error, and the count of one shows that the refresh
    // wasn't repeated.
    const mail::ImapError error = checkAccount(bed.imap, bed.tokens);
    QVERIFY2(!error, qPrintable(error.text));
    QCOMPARE(bed.auth.stats().value("refreshes").toInt(), 1);
}

void OAuthSignInTest::shortLivedTokenIsRefreshedBeforeUse() {
    // Tokens that end within the minute are not handed out: refreshed first.
    SignedIn bed(30);
    QVERIFY2(bed.tokens, qPrintable(bed.error));
    const mail::ImapError error = checkAccount(bed.imap, bed.tokens);
    QVERIFY2(!error, qPrintable(error.text));
    QCOMPARE(bed.auth.stats().value("refreshes").toInt(), 1);
    // One AUTHENTICATE, with the fresh token: the stale one was never tried.
    QCOMPARE(bed.auth.stats().value("introspections").toInt(), 1);
}

// With access and refresh tokens both revoked, the first check tries one refresh, is refused,
// reports an error for the whole account and calls the handler. The second check must leave both
// counts at one.
void OAuthSignInTest::revokedRefreshTokenEndsTheSignInOnce() {
    SignedIn bed;
    QVERIFY2(bed.tokens, qPrintable(bed.error));
    OAuthServer& auth = bed.auth;
    const DovecotServer& imap = bed.imap;
    const auto& tokens = bed.tokens;
    QStringList told;
    // Collects the addresses the handler is called with, so a repeated call would show up as a
    // second entry.
    oauth::setSignInAgainHandler([&](const QString& address, const QString&) { told << address; });

    QVERIFY(auth.control({{"revoke_all", true}}));
    const mail::ImapError first = checkAccount(imap, tokens);
    QVERIFY(first.scope == mail::ErrorScope::Account);
    QVERIFY2(first.text.contains("sign in again"), qPrintable(first.text));
    QCOMPARE(told, QStringList{imap.user()});
    // Nothing loops: later sign-ins fail at once, without asking the server.
    const mail::ImapError second = checkAccount(imap, tokens);
    QVERIFY(second.text.contains("sign in again"));
    QCOMPARE(auth.stats().value("refused_refreshes").toInt(), 1);
    QCOMPARE(told.size(), 1);
}

// With settings reset and no server's values copied in, `start` must return false with an error
// naming the option to use, and ask for no browser.
void OAuthSignInTest::noClientNoSignIn() {
    SettingsStore::resetStandard();
    QString error;
    oauth::SignInFlow flow(oauth::client());
    // The spy has to exist before `start`, or a signal sent during that call would go unnoticed.
    QSignalSpy opened(&flow, &oauth::SignInFlow::openBrowser);
    QVERIFY(!flow.start("alice@example.com", &error));
    QVERIFY2(error.contains("--oauth-client"), qPrintable(error));
    QCOMPARE(opened.size(), 0);
}

QTEST_GUILESS_MAIN(OAuthSignInTest)
#include "tst_oauth_signin.moc"
