#pragma once
#include <QObject>
#include <QString>
#include <atomic>
#include <thread>

namespace mk {

// The catch-up of the search index, one for the process: it indexes what
// the backup folder holds and the index does not, on a thread of its own.
// The desktop app starts it at launch and the search window when it opens;
// either shows how far it got. Quitting stops it between two batches, and
// the next start goes on from there (see search_filling::catchUp).
class SearchCatchUp : public QObject {
    Q_OBJECT
  public:
    static SearchCatchUp& shared();
    ~SearchCatchUp() override;

    // Starts unless one runs or the index is caught up with the current
    // backup folder; false (and `why`) when there is no backup folder to index.
    bool start(QString* why = nullptr);
    // Waits for the batch in hand; nothing is told afterwards.
    void stop();
    bool running() const { return thread_.joinable() && !done_; }
    qint64 done() const { return doneCount_; }
    qint64 total() const { return totalCount_; }

  signals:
    void progress(qint64 done, qint64 total);
    void ended(QString error);

  private:
    SearchCatchUp() = default;
    std::thread thread_;
    std::atomic_bool stop_ = false;
    std::atomic_bool done_ = false;
    std::atomic<qint64> doneCount_ = 0;
    std::atomic<qint64> totalCount_ = 0;
};

}  // namespace mk
