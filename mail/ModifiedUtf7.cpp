/*
 * Converts mailbox names between UTF-16 and the 7-bit form used on the IMAP wire. Both directions
 * push bits through a 32-bit accumulator: the encoder takes 16 in and 6 out, the decoder the
 * reverse. Encoding has no failure path; decoding gives back the whole input as Latin-1 at the
 * first fault, never a half-decoded name.
 */
#include "mail/ModifiedUtf7.h"

namespace mk::mail {

namespace {
// RFC 3501 uses base64 with ',' in place of '/' and without padding.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int sixBits(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// '&' passes this test too, so the encoder looks for it first; inside a base64 run it ends the
// run.
bool isDirect(char16_t c) { return c >= 0x20 && c <= 0x7e; }
}  // namespace

QByteArray encodeModifiedUtf7(const QString& name) {
    QByteArray out;
    out.reserve(name.size() + 8);
    const auto units = name.utf16();
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = units[i];
        if (c == u'&') {
            out += "&-";
            ++i;
            continue;
        }
        if (isDirect(c)) {
            out += char(c);
            ++i;
            continue;
        }
        // A run of non-printable-ASCII UTF-16 units, base64-encoded as a whole.
        out += '&';
        // At most 4 bits are waiting when the next 16 arrive, so what is shifted off the top was
        // already written. U+00E9 gives the sextets 0, 14 and, from its last 4 bits padded with
        // zeros, 36: "&AOk-".
        quint32 bits = 0;
        int count = 0;
        while (i < n && !isDirect(units[i])) {
            bits = (bits << 16) | units[i++];
            count += 16;
            while (count >= 6) {
                count -= 6;
                out += kAlphabet[(bits >> count) & 0x3f];
            }
        }
        if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
        out += '-';
    }
    return out;
}

QString decodeModifiedUtf7(const QByteArray& name) {
    QString out;
    out.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = name[i];
        if (c != '&') {
            if (static_cast<unsigned char>(c) > 0x7e) return QString::fromLatin1(name);
            out += QLatin1Char(c);
            continue;
        }
        ++i;
        if (i < n && name[i] == '-') {
            out += u'&';
            continue;
        }
        quint32 bits = 0;
        int count = 0;
        bool any = false;
        for (; i < n && name[i] != '-'; ++i) {
            const int v = sixBits(name[i]);
            if (v < 0) return QString::fromLatin1(name);
            bits = (bits << 6) | quint32(v);
            count += 6;
            // "&AOk-" brings 18 bits: one unit leaves after the third character, and the 2 zero
            // bits left over pass as padding below.
            if (count >= 16) {
                count -= 16;
                out += QChar(char16_t((bits >> count) & 0xffff));
                any = true;
            }
        }
        // An unterminated run, an empty run, or leftover bits that are not
        // zero padding make the name invalid.
        if (i >= n || !any || count >= 6 || (bits & ((1u << count) - 1)) != 0)
            return QString::fromLatin1(name);
    }
    return out;
}

}  // namespace mk::mail
