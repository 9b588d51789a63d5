/*
 * Serves a table view from a list of message ids, reading the rows behind them from the index in
 * cached pages. data() asks hit(), which finds the row's page through page(), and that reads the
 * index when the page is not in the cache. setResults() replaces ids, index and cache together
 * within one model reset.
 */
#include "searchui/SearchResultsModel.h"

namespace mk {

SearchResultsModel::SearchResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void SearchResultsModel::setResults(const SearchIndex* index, QList<qint64> ids) {
    beginResetModel();
    index_ = index;
    ids_ = std::move(ids);
    // Pages are keyed by number alone, so ones kept from the last query would show its rows.
    pages_.clear();
    endResetModel();
}

const QList<SearchHit>& SearchResultsModel::page(int number) const {
    auto found = pages_.constFind(number);
    if (found != pages_.constEnd()) return *found;
    // Scrolling far leaves pages behind; what is off screen is read again if needed.
    if (pages_.size() >= kPagesKept) pages_.clear();
    ++pagesRead_;
    // Page 2 covers rows 400 to 599; mid() cuts the last page short, so with 450 ids it holds 50.
    QList<SearchHit> hits =
        index_ ? index_->hits(ids_.mid(qsizetype(number) * kPage, kPage)) : QList<SearchHit>();
    return *pages_.insert(number, std::move(hits));
}

SearchHit SearchResultsModel::hit(int row) const {
    if (row < 0 || row >= ids_.size()) return {};
    const qint64 id = ids_.at(row);
    // Matched by id, not by position in the page: a missing message would shift the ones after it.
    for (const SearchHit& h : page(row / kPage))
        if (h.id == id) return h;
    return {};  // gone from the index since the query ran
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(ids_.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    const SearchHit h = hit(index.row());
    switch (index.column()) {
        case Date:
            return h.date.isValid() ? QLocale().toString(h.date.toLocalTime(), QLocale::ShortFormat)
                                    : QString();
        case From:
            return h.from;
        case Subject:
            return h.subject;
        case Labels:
            return h.labels.join(QLatin1String(", "));
        default:
            return {};
    }
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Must stay in the order of the Column enum.
    static const char* names[] = {"Date", "From", "Subject", "Labels"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

}  // namespace mk
