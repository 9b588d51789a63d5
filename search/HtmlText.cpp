/*
 * Turns HTML into plain text in one forward pass: markup is skipped by moving the read position
 * past it, and text, decoded entities and the space left by a tag all go through one writer that
 * collapses white space. Markup left open ends the text there instead of failing.
 */
#include "search/HtmlText.h"

namespace mk::html_text {

namespace {

// `name` comes without its `&` and `;`; one that is unknown or invalid becomes a space, so the
// words around it stay apart.
QString entity(const QString& name) {
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        // "#x41" is read as hex 41 and "#65" as decimal 65, both "A".
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
                              ? name.mid(2).toUInt(&ok, 16)
                              : name.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QStringLiteral(" ");
        const char32_t c = code;
        // A code above 0xFFFF gives two QChars, which is why the caller loops over the result.
        return QString::fromUcs4(&c, 1);
    }
    static const struct {
        const char* name;
        char16_t value;
    } known[] = {{"amp", u'&'},      {"lt", u'<'},   {"gt", u'>'},        {"quot", u'"'},
                 {"apos", u'\''},    {"nbsp", u' '}, {"euro", u'\u20ac'}, {"copy", u'\u00a9'},
                 {"reg", u'\u00ae'}, {"shy", u' '}};
    for (const auto& k : known)
        if (name == QLatin1String(k.name)) return QString(QChar(k.value));
    return QStringLiteral(" ");
}

}  // namespace

QString toPlainText(const QString& html) {
    QString out;
    out.reserve(html.size() / 2);
    bool space = true;  // the last character written was a space (or nothing yet)
    auto put = [&](QChar c) {
        if (c.isSpace()) {
            if (!space) out += QLatin1Char(' ');
            space = true;
            return;
        }
        out += c;
        space = false;
    };
    const qsizetype n = html.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = html.at(i);
        if (c == QLatin1Char('<')) {
            if (html.mid(i, 4) == QLatin1String("<!--")) {
                const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
                continue;
            }
            const qsizetype close = html.indexOf(QLatin1Char('>'), i + 1);
            if (close < 0) break;
            // `<SCRIPT src="a">` gives "script", `</p>` gives "/p".
            const QString tag =
                html.mid(i + 1, close - i - 1).trimmed().section(QLatin1Char(' '), 0, 0).toLower();
            i = close + 1;
            // Their contents are code, not words.
            if (tag == QLatin1String("script") || tag == QLatin1String("style")) {
                const qsizetype end = html.indexOf(QLatin1String("</") + tag, i, Qt::CaseInsensitive);
                // Stops at the closing tag, which the next turn drops like other tags.
                i = end < 0 ? n : end;
                continue;
            }
            // Keeps "one</p><p>two" from becoming "onetwo".
            put(QLatin1Char(' '));
            continue;
        }
        if (c == QLatin1Char('&')) {
            const qsizetype semi = html.indexOf(QLatin1Char(';'), i + 1);
            // Names of up to nine characters count; otherwise the `&` is kept as text, as in
            // "R&D".
            if (semi > i && semi - i <= 10) {
                for (const QChar e : entity(html.mid(i + 1, semi - i - 1))) put(e);
                i = semi + 1;
                continue;
            }
        }
        put(c);
        ++i;
    }
    return out.trimmed();
}

}  // namespace mk::html_text
