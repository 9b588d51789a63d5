#pragma once
#include <QString>
#include <QStringList>

namespace mk {

class MessageIndex;

// Notices files removed by hand from an account's backup tree
// (<root>/Morrowkeep/<address>/<yyyy>/<MM>/) without reading the tree: a run
// that ends with the tree in step with the index stamps every month folder
// with its times; the next run stats those folders, and only one whose times
// moved, or that is gone, is read and held against the records under it.
// Main thread; one per run of an account.
class TreeStamps {
  public:
    TreeStamps(QString root, const QString& account);

    // At the start of a run: finds the recorded files that are gone. With no
    // stamps kept for this backup folder (the first run into it, or a run
    // that never reached its end) every month folder with records is read.
    bool check(const MessageIndex& index, QString* error);
    // The recorded files check() found gone (paths relative to the root).
    // Listing every folder whole stores again those still on the server.
    const QStringList& gone() const { return gone_; }

    // Before the run's first file is written: the stamps no longer vouch for
    // the tree until end(). A run cut short without it (the process killed)
    // so leaves none, and the next one reads every month folder.
    bool beginWriting(MessageIndex& index, QString* error);

    // Once every file the run stored is written (the writer has stopped).
    // `complete`: every folder was listed and every message stored. A gone
    // file that is still missing then had no message left to store it from,
    // so its record goes (files are never touched); after a run that did
    // not complete it stays, and its folder is read again by the next run.
    // Then every month folder is stamped anew. `removed` (optional): how many
    // records went.
    bool end(MessageIndex& index, bool complete, QString* error, qsizetype* removed = nullptr);

  private:
    QString root_;
    QString account_;
    QString accountDirectory_;  // relative to the root: "Morrowkeep/<address>"
    QStringList gone_;
    bool checked_ = false;
    bool hadStamps_ = false;
    bool changed_ = false;  // a stamp did not hold, or there were none
    bool writing_ = false;
};

}  // namespace mk
