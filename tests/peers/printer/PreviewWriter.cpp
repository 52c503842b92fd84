/*
 * Turns printed tickets into PNG previews on a worker thread. start() needs a GUI application,
 * makes the folder, takes the highest order number already there and launches run(). add() numbers
 * each job and wakes the worker, which takes jobs one at a time and marks itself busy while
 * write() draws and saves. The destructor flushes before it sets `stopping`, so every queued
 * preview is written before the thread ends.
 */
#include "peers/printer/PreviewWriter.h"

#include "peers/printer/TicketPreview.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QtDebug>

PreviewWriter::~PreviewWriter()
{
    if (!thread.joinable())
        return;
    flush();
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

bool PreviewWriter::start(const QString &folder, QString *error)
{
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (thread.joinable())
        return fail(QStringLiteral("previews are already being written to ") + dir);
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return fail(QStringLiteral("previews need a QGuiApplication"));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot make the folder ") + folder);
    dir = folder;
    lastOrder = TicketPreview::lastOrderIn(dir);
    thread = std::thread([this] { run(); });
    return true;
}

void PreviewWriter::add(const QByteArray &definitions, const PrinterEmulator::PrintedTicket &ticket)
{
    {
        std::lock_guard lock(mutex);
        // Numbered under the lock, so files follow the order of add(): with previews up to 3 in
        // the folder, the next ticket gets 4.
        queue.push_back(Job{++lastOrder, definitions, ticket});
    }
    changed.notify_all();
}

void PreviewWriter::flush()
{
    std::unique_lock lock(mutex);
    // `busy` covers a job already taken but not yet saved; an empty queue alone would return too
    // early.
    changed.wait(lock, [&] { return queue.empty() && !busy; });
}

void PreviewWriter::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || !queue.empty(); });
            // After `stopping` is set, jobs still queued are written first; the thread ends only
            // once the queue is empty.
            if (queue.empty())
                return;
            job = std::move(queue.front());
            queue.pop_front();
            busy = true;
        }
        // Drawn outside the lock, so add() never waits for rendering.
        write(job);
        {
            std::lock_guard lock(mutex);
            busy = false;
        }
        changed.notify_all();
    }
}

void PreviewWriter::write(const Job &job) const
{
    const QImage image =
        TicketPreview::render(TicketPreview::layout(job.definitions, job.ticket.rows), job.ticket.stripe);
    const QString path = QDir(dir).filePath(TicketPreview::fileName(job.order, job.ticket.pectabId));
    if (!image.save(path, "PNG"))
        qWarning("newbury-emulator: cannot write the preview %s", qPrintable(path));
}
