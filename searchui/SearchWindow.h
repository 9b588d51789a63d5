#pragma once
#include <QWidget>
#include <functional>
#include <memory>

#include "search/MimeDocument.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class QTimer;

namespace mk {

class OfflineTextBrowser;
class SearchIndex;
class SearchResultsModel;

// "Search Backup...": one query field, the results newest first, and a
// reading pane with the message's attachments. Opening it starts the
// catch-up (SearchCatchUp) when the index does not hold all of the backup
// yet, and while one runs the status line shows how far it got.
class SearchWindow : public QWidget {
    Q_OBJECT
  public:
    explicit SearchWindow(QWidget* parent = nullptr);
    ~SearchWindow() override;

    // Where files are saved (attachments, exports); tests answer without a dialog.
    std::function<QString(const QString& title, const QString& suggested)> chooseSaveFile;

    QLineEdit* queryField() const { return query_; }
    QTableView* resultsView() const { return results_; }
    SearchResultsModel* resultsModel() const { return model_; }
    OfflineTextBrowser* readingPane() const { return body_; }
    QListWidget* attachmentList() const { return attachments_; }
    QLabel* statusLine() const { return status_; }

    void runQuery();
    // Opens the result in `row` in the reading pane.
    void showMessage(int row);
    // Indexes what is missing, in the background.
    void startCatchUp();
    bool catchingUp() const;

  private:
    void showProgress(qint64 done, qint64 total);
    void saveAttachment();
    void exportResults();
    QString currentPath() const;

    std::unique_ptr<SearchIndex> index_;
    QString indexError_;
    QLineEdit* query_ = nullptr;
    QLabel* status_ = nullptr;
    QTableView* results_ = nullptr;
    SearchResultsModel* model_ = nullptr;
    QLabel* header_ = nullptr;
    OfflineTextBrowser* body_ = nullptr;
    QListWidget* attachments_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* openInMail_ = nullptr;
    QPushButton* showInFolder_ = nullptr;
    QPushButton* export_ = nullptr;
    QTimer* typing_ = nullptr;
    MimeDocument shown_;
    QString shownPath_;
};

// Shows the one search window of the process, making it on first use.
void showSearchWindow();

}  // namespace mk
