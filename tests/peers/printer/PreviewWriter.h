#pragma once

#include "peers/printer/PrinterEmulator.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Writes ticket previews as PNG files on a thread of its own, so drawing and
// encoding never hold up the emulator's answers. Files are numbered in the
// order the tickets were printed, after the previews already in the folder.
class PreviewWriter {
public:
    ~PreviewWriter();

    // Makes `dir` if missing and starts the thread. Needs a QGuiApplication
    // for the fonts. False with a reason.
    bool start(const QString &dir, QString *error);
    // Queues one ticket with the definition lines of its slot.
    void add(const QByteArray &definitions, const PrinterEmulator::PrintedTicket &ticket);
    // Waits until every queued preview is written.
    void flush();

private:
    struct Job {
        int order = 0;
        QByteArray definitions;
        PrinterEmulator::PrintedTicket ticket;
    };
    void run();
    void write(const Job &job) const;

    QString dir;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> queue; // guarded by `mutex`
    bool busy = false;     // a job is being written; guarded by `mutex`
    bool stopping = false; // guarded by `mutex`
    int lastOrder = 0;
    std::thread thread;
};
