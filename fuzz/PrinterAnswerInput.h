#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// The printer target's input layout, shared with the seed maker: command
// selector, request-number byte, count of split lengths, the split lengths
// (a byte each, 0 read as 1), then the stream; what the lengths leave is the
// last piece.
struct PrinterAnswerInput {
    QString command;   // a block command letter or a single-byte command's bracket name
    QString requestId; // "10" .. "99"; empty for a single-byte command
    QList<QByteArray> pieces;

    static const QStringList &commands();
    static std::optional<PrinterAnswerInput> parse(const uint8_t *data, size_t size);
    // The input that gives `stream` for `command` in pieces of `pieceSizes` (then the rest).
    static QByteArray make(const QString &command, int requestId, const QByteArray &stream,
                           const QList<int> &pieceSizes = {});
};
