#include "search/SearchQuery.h"

#include <QDate>
#include <QTimeZone>
#include <algorithm>
#include <optional>

namespace mk {

namespace {

struct Token {
    bool negated = false;
    QString op;  // lowercase operator without the colon; empty for free words
    QString value;
};

// Splits on spaces outside double quotes; `-` and `op:` prefixes are kept
// apart from a quoted value (`-from:"Ann Lee"`).
QList<Token> tokens(const QString& text) {
    static const QStringList operators = {
        QStringLiteral("from"),    QStringLiteral("to"),    QStringLiteral("cc"),
        QStringLiteral("subject"), QStringLiteral("label"), QStringLiteral("in"),
        QStringLiteral("before"),  QStringLiteral("after"), QStringLiteral("has")};
    QList<Token> list;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text.at(i).isSpace()) ++i;
        if (i >= n) break;
        Token t;
        if (text.at(i) == QLatin1Char('-') && i + 1 < n && !text.at(i + 1).isSpace()) {
            t.negated = true;
            ++i;
        }
        // An operator: letters then a colon.
        qsizetype j = i;
        while (j < n && text.at(j).isLetter()) ++j;
        if (j < n && j > i && text.at(j) == QLatin1Char(':') &&
            operators.contains(text.mid(i, j - i).toLower())) {
            t.op = text.mid(i, j - i).toLower();
            i = j + 1;
        }
        if (i < n && text.at(i) == QLatin1Char('"')) {
            const qsizetype close = text.indexOf(QLatin1Char('"'), i + 1);
            const qsizetype end = close < 0 ? n : close;
            t.value = text.mid(i + 1, end - i - 1);
            i = close < 0 ? n : close + 1;
        } else {
            qsizetype end = i;
            while (end < n && !text.at(end).isSpace()) ++end;
            t.value = text.mid(i, end - i);
            i = end;
        }
        list.append(t);
    }
    return list;
}

// Words FTS5's tokenizer would find nothing in (only punctuation) are dropped:
// an empty phrase would match nothing at all.
bool hasWordCharacters(const QString& s) {
    for (const QChar c : s)
        if (c.isLetterOrNumber()) return true;
    return false;
}

std::optional<qint64> dayStart(const QString& value) {
    for (const char* format : {"yyyy/M/d", "yyyy-M-d", "yyyy/MM/dd", "yyyy-MM-dd"}) {
        const QDate day = QDate::fromString(value, QLatin1String(format));
        if (day.isValid()) return day.startOfDay().toSecsSinceEpoch();
    }
    return std::nullopt;
}

}  // namespace

qint64 SearchQuery::firstIdOf(qint64 seconds) {
    const qint64 clamped = std::clamp<qint64>(seconds, -(qint64(1) << 32) + 1, qint64(1) << 36);
    return (clamped + (qint64(1) << 32)) << kIdSequenceBits;
}

QString SearchQuery::ftsString(const QString& words) {
    QString quoted = words;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString SearchQuery::labelKey(const QString& word) {
    QString key = word.trimmed().toLower();
    while (key.startsWith(QLatin1Char('\\'))) key.remove(0, 1);
    key.replace(QLatin1Char(' '), QLatin1Char('-'));
    return key;
}

QStringList SearchQuery::labelKeys(const QString& labelOrFolder) {
    QStringList keys{labelKey(labelOrFolder)};
    const QString key = keys.first();
    if (key.startsWith(QLatin1String("[gmail]/")) || key.startsWith(QLatin1String("[google-mail]/")))
        keys << key.section(QLatin1Char('/'), 1);
    // Gmail's own short names for its folders and system labels.
    static const QList<std::pair<QLatin1String, QLatin1String>> aliases = {
        {QLatin1String("sent-mail"), QLatin1String("sent")},
        {QLatin1String("drafts"), QLatin1String("draft")},
        {QLatin1String("draft"), QLatin1String("drafts")},
        {QLatin1String("junk"), QLatin1String("spam")},
        {QLatin1String("bin"), QLatin1String("trash")},
        {QLatin1String("flagged"), QLatin1String("starred")},
        {QLatin1String("all-mail"), QLatin1String("all")}};
    for (const auto& [from, to] : aliases)
        if (keys.last() == from) keys << to;
    keys.removeDuplicates();
    return keys;
}

bool SearchQuery::isAllMailKey(const QString& key) {
    return key == QLatin1String("all") || key == QLatin1String("all-mail") ||
           key == QLatin1String("[gmail]/all-mail") || key == QLatin1String("[google-mail]/all-mail");
}

SearchQuery SearchQuery::parse(const QString& text, qint64 limit) {
    SearchQuery q;
    QStringList match;     // positive FTS5 parts, all required
    QStringList excluded;  // negative FTS5 parts
    QStringList clauses;   // SQL conditions on the id "@"
    QString labelSource;   // the first label: or in: asked for, when there is one
    auto bind = [&](const QVariant& v) {
        q.values << v;
        return QStringLiteral("?%1").arg(q.values.size());
    };
    auto ftsPart = [](const QString& column, const QString& value) {
        return (column.isEmpty() ? QString() : QStringLiteral("{%1} : ").arg(column)) + ftsString(value);
    };
    for (const Token& t : tokens(text)) {
        QString fts;  // the token as an FTS5 part, when it is one
        QString clause;
        QString labelName;
        if (t.op.isEmpty())
            fts = ftsPart(QString(), t.value);
        else if (t.op == QLatin1String("from"))
            fts = ftsPart(QStringLiteral("sender"), t.value);
        else if (t.op == QLatin1String("to") || t.op == QLatin1String("cc"))
            fts = ftsPart(QStringLiteral("recipients"), t.value);
        else if (t.op == QLatin1String("subject"))
            fts = ftsPart(QStringLiteral("subject"), t.value);
        else if (t.op == QLatin1String("label") || t.op == QLatin1String("in")) {
            labelName = labelKey(t.value);
            if (t.op == QLatin1String("in") &&
                (labelName == QLatin1String("anywhere") || labelName.isEmpty()))
                continue;
        } else if (t.op == QLatin1String("has")) {
            if (labelKey(t.value) != QLatin1String("attachment")) {
                q.error = QStringLiteral("has:%1 is not known (has:attachment is)").arg(t.value);
                return q;
            }
            labelName = kAttachmentKey;
        } else {
            const std::optional<qint64> day = dayStart(t.value);
            if (!day) {
                q.error = QStringLiteral("%1:%2 is not a date (yyyy/mm/dd)").arg(t.op, t.value);
                return q;
            }
            clause = QStringLiteral("@ %1 %2").arg(
                t.op == QLatin1String("before") ? QLatin1String("<") : QLatin1String(">="),
                bind(firstIdOf(*day)));
        }
        // All Mail is every message but those in Spam and Trash, as in Gmail: a
        // backup learns a message's "[Gmail]/All Mail" copy only in a run that
        // lists that folder, and never from the records a catch-up reads.
        if (isAllMailKey(labelName)) {
            const QString spamOrTrash = QStringLiteral("SELECT doc FROM labels WHERE name IN (%1, %2)")
                                            .arg(bind(QStringLiteral("spam")), bind(QStringLiteral("trash")));
            clauses << QString::fromLatin1(t.negated ? "@ IN (%1)" : "@ NOT IN (%1)").arg(spamOrTrash);
            continue;
        }
        if (!labelName.isEmpty()) {
            const QString source =
                QStringLiteral("SELECT doc FROM labels WHERE name = %1").arg(bind(labelName));
            if (!t.negated && labelSource.isEmpty()) {
                labelSource = source;
                continue;
            }
            clause = QStringLiteral("@ IN (%1)").arg(source);
        }
        if (!fts.isEmpty()) {
            if (!hasWordCharacters(t.value)) continue;
            (t.negated ? excluded : match) << fts;
            continue;
        }
        clauses << (t.negated ? QStringLiteral("NOT (%1)").arg(clause) : clause);
    }
    // What drives the statement: the words when there are any (FTS5 hands
    // out its matches straight from its lists, and drops the excluded words
    // there too), else a label's list, else every message.
    QString id = QStringLiteral("id");
    if (!match.isEmpty()) {
        id = QStringLiteral("rowid");
        QString expression = QStringLiteral("(%1)").arg(match.join(QLatin1String(" AND ")));
        for (const QString& e : std::as_const(excluded)) expression += QStringLiteral(" NOT ") + e;
        q.sql = QStringLiteral("SELECT rowid FROM words WHERE words MATCH %1").arg(bind(expression));
        excluded.clear();
        if (!labelSource.isEmpty()) clauses.prepend(QStringLiteral("@ IN (%1)").arg(labelSource));
        // The words of a file indexed again or gone stay under its old id.
        clauses << QStringLiteral("@ NOT IN (SELECT id FROM retired)");
    } else if (!labelSource.isEmpty()) {
        id = QStringLiteral("doc");
        q.sql = labelSource;
    } else {
        q.sql = QStringLiteral("SELECT id FROM docs WHERE 1");
    }
    for (const QString& e : std::as_const(excluded))
        clauses << QStringLiteral("@ NOT IN (SELECT rowid FROM words WHERE words MATCH %1)").arg(bind(e));
    for (const QString& c : std::as_const(clauses))
        q.sql += QStringLiteral(" AND ") + QString(c).replace(QLatin1Char('@'), id);
    q.limit = limit;
    return q;
}

}  // namespace mk
