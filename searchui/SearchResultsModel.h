#pragma once
#include <QAbstractTableModel>
#include <QHash>
#include <QList>

#include "search/SearchIndex.h"

namespace mk {

// The results of one query, newest first. It holds only the ids; the rows a
// view shows are read from the index a page at a time when first asked for,
// so a hundred thousand results cost a list of numbers.
class SearchResultsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Date, From, Subject, Labels, ColumnCount };
    static constexpr int kPage = 200;
    static constexpr int kPagesKept = 64;

    explicit SearchResultsModel(QObject* parent = nullptr);

    // `index` must outlive the model or the next setResults.
    void setResults(const SearchIndex* index, QList<qint64> ids);
    SearchHit hit(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    int pagesRead() const { return pagesRead_; }  // for tests: how lazy it is

  private:
    const QList<SearchHit>& page(int number) const;

    const SearchIndex* index_ = nullptr;
    QList<qint64> ids_;
    mutable QHash<int, QList<SearchHit>> pages_;
    mutable int pagesRead_ = 0;
};

}  // namespace mk
