/*
 * Builds the search window and ties its parts together: a query field, a table of results, a
 * reading pane and buttons to save, open and export. Typing or Return leads to runQuery(), which
 * hands the ids found to the model; selecting a row leads to showMessage(), which reads that
 * message's file and leaves its path and parsed form for the buttons to use. The status line is
 * shared by query counts, indexing progress and the outcome of saving or exporting, so the order
 * in which they write to it matters.
 */
#include "searchui/SearchWindow.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Presenter.h"
#include "platform/widgets/Desktop.h"
#include "search/MboxExport.h"
#include "search/SearchIndex.h"
#include "searchui/OfflineTextBrowser.h"
#include "searchui/SearchCatchUp.h"
#include "searchui/SearchResultsModel.h"

namespace mk {

namespace {

// 64 MiB, or 67108864 bytes: the most showMessage() reads of one file. A longer message is parsed
// from its beginning up to there, while saveAttachment() reads the file in full.
constexpr qint64 kShownFileBytes = 64 * 1024 * 1024;

// Builds the HTML for the header label, leaving out fields that are empty. Values are escaped
// because the label shows rich text: a subject of "a <b>" must appear as typed, not turn the rest
// bold. Both placeholders are filled by one arg() call, so a "%1" inside a value stays as it is.
QString headerHtml(const MimeDocument& m) {
    QString html;
    auto line = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            html += QStringLiteral("<b>%1:</b> %2<br>").arg(QLatin1String(name), value.toHtmlEscaped());
    };
    line("From", m.from);
    line("To", m.to);
    line("Cc", m.cc);
    line("Date",
         m.date.isValid() ? QLocale().toString(m.date.toLocalTime(), QLocale::LongFormat) : QString());
    line("Subject", m.subject);
    return html;
}

}  // namespace

SearchWindow::SearchWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SearchWindow"));
    setWindowTitle(QStringLiteral("Search Backup"));
    // Closing merely hides the window, so showSearchWindow() can bring the same one back with its
    // query and results.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Saving and exporting both ask for their target through this function; an empty answer means
    // the user cancelled.
    chooseSaveFile = [this](const QString& title, const QString& suggested) {
        return QFileDialog::getSaveFileName(this, title, suggested);
    };
    // May come back null. The window is built all the same, and runQuery(), startCatchUp() and
    // exportResults() return early without an index.
    index_ = SearchIndex::open(SearchIndex::defaultPath(), &indexError_);

    query_ = new QLineEdit(this);
    query_->setObjectName(QStringLiteral("searchField"));
    query_->setPlaceholderText(QStringLiteral(
        "Search: words, \"phrases\", from: to: subject: label: in: before: after: has:attachment -word"));
    query_->setClearButtonEnabled(true);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("searchStatus"));

    model_ = new SearchResultsModel(this);
    results_ = new QTableView(this);
    results_->setObjectName(QStringLiteral("searchResults"));
    results_->setModel(model_);
    results_->setSelectionBehavior(QAbstractItemView::SelectRows);
    results_->setSelectionMode(QAbstractItemView::SingleSelection);
    results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_->setWordWrap(false);
    results_->verticalHeader()->hide();
    // Fixed row heights: the view never measures rows it does not show.
    results_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    results_->horizontalHeader()->setSectionResizeMode(SearchResultsModel::Subject, QHeaderView::Stretch);
    results_->setColumnWidth(SearchResultsModel::Date, 140);
    results_->setColumnWidth(SearchResultsModel::From, 220);

    header_ = new QLabel(this);
    header_->setTextFormat(Qt::RichText);
    header_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header_->setWordWrap(true);
    body_ = new OfflineTextBrowser(this);
    body_->setObjectName(QStringLiteral("readingPane"));
    attachments_ = new QListWidget(this);
    attachments_->setObjectName(QStringLiteral("attachments"));
    attachments_->setMaximumHeight(80);
    save_ = new QPushButton(QStringLiteral("Save..."), this);
    save_->setObjectName(QStringLiteral("saveAttachment"));
    openInMail_ = new QPushButton(QStringLiteral("Open in mail client"), this);
    openInMail_->setObjectName(QStringLiteral("openInMailClient"));
    showInFolder_ = new QPushButton(QStringLiteral("Show in folder"), this);
    showInFolder_->setObjectName(QStringLiteral("showInFolder"));
    export_ = new QPushButton(QStringLiteral("Export..."), this);
    export_->setObjectName(QStringLiteral("exportMbox"));

    auto* pane = new QWidget(this);
    auto* paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->addWidget(header_);
    paneLayout->addWidget(body_, 1);
    auto* attachmentRow = new QHBoxLayout;
    attachmentRow->addWidget(attachments_, 1);
    attachmentRow->addWidget(save_, 0, Qt::AlignTop);
    paneLayout->addLayout(attachmentRow);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(results_);
    split->addWidget(pane);
    // Extra height from a resize is shared one part to the results, two parts to the reading pane.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    split->setSizes({260, 380});

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(openInMail_);
    buttons->addWidget(showInFolder_);
    buttons->addWidget(export_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(query_);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
    resize(900, 640);

    // Each edit restarts the 250 ms wait, so a query runs once typing pauses: keys at 0, 100 and
    // 200 ms give one query at about 450 ms. Return does not wait.
    typing_ = new QTimer(this);
    typing_->setSingleShot(true);
    typing_->setInterval(250);
    connect(typing_, &QTimer::timeout, this, &SearchWindow::runQuery);
    connect(query_, &QLineEdit::textEdited, typing_, qOverload<>(&QTimer::start));
    connect(query_, &QLineEdit::returnPressed, this, &SearchWindow::runQuery);
    // setModel() gives the view a new selection model, so this connection has to come after it.
    // With no current row the index is invalid and its row is -1, which empties the pane.
    connect(results_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showMessage(current.row()); });
    connect(save_, &QPushButton::clicked, this, &SearchWindow::saveAttachment);
    connect(openInMail_, &QPushButton::clicked, this, [this] {
        if (!currentPath().isEmpty())
            openUrlOrTell(QUrl::fromLocalFile(currentPath()), QStringLiteral("The message"), presenter());
    });
    connect(showInFolder_, &QPushButton::clicked, this, [this] {
        if (!currentPath().isEmpty())
            openUrlOrTell(QUrl::fromLocalFile(QFileInfo(currentPath()).path()), QStringLiteral("Its folder"),
                          presenter());
    });
    connect(export_, &QPushButton::clicked, this, &SearchWindow::exportResults);
    // The catch-up outlives this window and emits from its own thread. Having this window as the
    // receiver brings the calls to the GUI thread, where widgets may be touched, and ends the
    // connections with the window.
    SearchCatchUp& catchUp = SearchCatchUp::shared();
    connect(&catchUp, &SearchCatchUp::progress, this, &SearchWindow::showProgress);
    connect(&catchUp, &SearchCatchUp::ended, this, [this](const QString& error) {
        // Run first, since it writes a count to the status line that the outcome of the indexing
        // then replaces.
        runQuery();
        status_->setText(error.isEmpty() ? QStringLiteral("The index is up to date")
                                         : QStringLiteral("Indexing stopped: %1").arg(error));
    });
    // Puts the buttons and the attachment row into their empty state; it needs the widgets above
    // to exist.
    showMessage(-1);
    if (!index_) status_->setText(indexError_);
}

SearchWindow::~SearchWindow() = default;

bool SearchWindow::catchingUp() const { return SearchCatchUp::shared().running(); }

void SearchWindow::showProgress(qint64 done, qint64 total) {
    status_->setText(QStringLiteral("Indexing the backup: %1 of %2 messages").arg(done).arg(total));
}

// Starts the indexing or joins in on a run already under way. Without a backup folder the window
// stays usable for what the index already holds, and the status line says why.
void SearchWindow::startCatchUp() {
    if (!index_) return;
    QString why;
    if (!SearchCatchUp::shared().start(&why)) {
        status_->setText(QStringLiteral("Only what is indexed can be searched: %1").arg(why));
        return;
    }
    // One already on its way (started at launch): how far it got.
    if (SearchCatchUp::shared().total() > 0)
        showProgress(SearchCatchUp::shared().done(), SearchCatchUp::shared().total());
}

// Searches for the text in the field and shows all matches, as the limit of 0 sets no bound. A
// query that fails empties the table and puts its error in the status line.
void SearchWindow::runQuery() {
    // After Return the timer may still be pending and would run the same query a second time.
    typing_->stop();
    if (!index_) return;
    QList<qint64> ids;
    QString error;
    if (!index_->search(query_->text(), 0, &ids, &error)) {
        model_->setResults(index_.get(), {});
        status_->setText(error);
        showMessage(-1);
        return;
    }
    model_->setResults(index_.get(), ids);
    // During a catch-up the status line belongs to the progress count, so the number of matches is
    // not written over it.
    if (!catchingUp())
        status_->setText(ids.size() == 1 ? QStringLiteral("1 message")
                                         : QStringLiteral("%1 messages").arg(ids.size()));
    // Resetting the model clears the current row without a currentRowChanged signal, so the pane
    // is emptied here. It has to follow setResults(), because Export is enabled from the model's
    // new row count.
    showMessage(-1);
}

QString SearchWindow::currentPath() const { return shownPath_; }

// Fills the reading pane from the message in this row. Everything is cleared first, so a row out
// of range such as -1, or a message gone from the index, leaves an empty pane with its buttons
// disabled.
void SearchWindow::showMessage(int row) {
    const SearchHit hit = model_->hit(row);
    // Kept even when the file turns out to be unreadable, so its folder can still be shown.
    shownPath_ = hit.path;
    shown_ = MimeDocument();
    attachments_->clear();
    body_->clear();
    header_->clear();
    if (!hit.path.isEmpty()) {
        QFile file(hit.path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.read(kShownFileBytes);
            shown_ = mime::read(bytes);
            header_->setText(headerHtml(shown_));
            if (!shown_.html.isEmpty())
                body_->setHtml(shown_.html);
            else
                body_->setPlainText(shown_.plain);
            // One item per attachment, nameless ones included under their content type:
            // saveAttachment() uses the list row as the position in shown_.attachments.
            for (const MimeAttachment& a : shown_.attachments)
                attachments_->addItem(a.filename.isEmpty() ? QStringLiteral("(%1)").arg(a.contentType)
                                                           : a.filename);
            // Gives Save a row to work on without a click in the list.
            if (attachments_->count() > 0) attachments_->setCurrentRow(0);
        } else {
            // The label shows rich text, so the path and the system's message are escaped as well.
            header_->setText(
                QStringLiteral("%1 cannot be read: %2").arg(hit.path, file.errorString()).toHtmlEscaped());
        }
    }
    const bool any = !shownPath_.isEmpty();
    openInMail_->setEnabled(any);
    showInFolder_->setEnabled(any);
    save_->setEnabled(attachments_->count() > 0);
    attachments_->setVisible(attachments_->count() > 0);
    save_->setVisible(attachments_->count() > 0);
    export_->setEnabled(model_->rowCount() > 0);
}

void SearchWindow::saveAttachment() {
    const int row = attachments_->currentRow();
    if (row < 0 || row >= shown_.attachments.size()) return;
    const MimeAttachment& a = shown_.attachments[row];
    // Only the last path component of a name the sender chose.
    const QString suggested =
        QFileInfo(a.filename.isEmpty() ? QStringLiteral("attachment") : a.filename).fileName();
    const QString target = chooseSaveFile(QStringLiteral("Save Attachment"), suggested);
    if (target.isEmpty()) return;
    // The file is read again in full, since the pane kept no raw bytes and may have parsed just
    // the first part of a large message.
    QFile file(shownPath_);
    QByteArray bytes;
    QString error;
    // The target is written once the part has been extracted. Success is judged by the error text
    // staying empty, so a step that fails has to fill it.
    if (!file.open(QIODevice::ReadOnly))
        error = file.errorString();
    else if (mime::partBytes(file.readAll(), a.part, &bytes, &error))
        replaceFileAtomically(target, bytes, &error);
    if (!error.isEmpty()) {
        status_->setText(QStringLiteral("%1 could not be saved: %2").arg(suggested, error));
        mkLog(status_->text());
    } else {
        status_->setText(QStringLiteral("Saved %1").arg(target));
    }
}

// Writes all results, not just the selected one, to a single mbox file.
void SearchWindow::exportResults() {
    if (!index_ || model_->rowCount() == 0) return;
    const QString target =
        chooseSaveFile(QStringLiteral("Export to mbox"), QStringLiteral("Morrowkeep.mbox"));
    if (target.isEmpty()) return;
    QList<mbox::Message> messages;
    // Oldest first, as mail programs keep an mbox.
    for (int row = model_->rowCount() - 1; row >= 0; --row) {
        // Neighbouring rows share a page, so walking backwards still reads each page once: 450
        // results take 3 reads. Messages without a path are skipped, so the number reported can be
        // lower than the number of rows.
        const SearchHit h = model_->hit(row);
        if (!h.path.isEmpty()) messages.append({h.path, h.date});
    }
    QString error;
    // The file dialog asked before an existing file is replaced.
    if (mbox::write(messages, target, true, &error))
        status_->setText(QStringLiteral("%1 messages exported to %2").arg(messages.size()).arg(target));
    else
        status_->setText(QStringLiteral("Export failed: %1").arg(error));
}

// Keeps one search window for the process. The QPointer turns null if the window is ever deleted,
// and the next call then makes a new one.
void showSearchWindow() {
    static QPointer<SearchWindow> window;
    if (!window) window = new SearchWindow;
    window->show();
    window->raise();
    window->activateWindow();
    // Queries again on each showing, as the index may have grown meanwhile. The catch-up starts
    // afterwards so that its progress, or the reason it cannot run, is what remains in the status
    // line.
    window->runQuery();
    window->startCatchUp();
}

}  // namespace mk
