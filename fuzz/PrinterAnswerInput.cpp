/*
 * parse turns fuzz bytes into a command, an optional request number and the stream split into
 * pieces. make builds bytes that parse turns back into the given command, number and pieces. The
 * order of commands() is part of the layout, since the first byte is an index into it.
 */
#include "PrinterAnswerInput.h"

#include "printer/NewburyProtocol.h"

#include <QStringList>

#include <algorithm>

const QStringList &PrinterAnswerInput::commands()
{
    // Every command whose answer the driver waits for.
    static const QStringList list = {"A", "C", "D", "E", "G",     "L",     "P",   "Q",
                                     "R", "S", "V", "W", "[ENQ]", "[BEL]", "[EM]"};
    return list;
}

std::optional<PrinterAnswerInput> PrinterAnswerInput::parse(const uint8_t *data, size_t size)
{
    if (size < 3)
        return std::nullopt;
    PrinterAnswerInput input;
    // Any byte selects a command modulo the list's 15 entries, e.g. 17 gives index 2, "D".
    input.command = commands().at(data[0] % commands().size());
    if (Newbury::IsBlockCommand(input.command))
        input.requestId = QString::number(10 + data[1] % 90);
    // The split count is capped by the bytes after the header, so the length table never runs past
    // the input; the stream starts right after the table.
    const size_t splits = std::min<size_t>(data[2], size - 3);
    size_t at = 3 + splits;
    for (size_t i = 0; i < splits && at < size; ++i) {
        // Each length is at least 1 and is clipped to what is left. The loop may stop early once
        // the stream is used up, giving fewer pieces than splits.
        const size_t length = std::min<size_t>(std::max<uint8_t>(data[3 + i], 1), size - at);
        input.pieces.append(QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(length)));
        at += length;
    }
    // Example: size 10, data[2] = 2, lengths 3 and 0. The stream starts at 5, giving pieces of 3
    // and 1 bytes, and the last byte becomes a third piece.
    if (at < size)
        input.pieces.append(QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(size - at)));
    return input;
}

QByteArray PrinterAnswerInput::make(const QString &command, int requestId, const QByteArray &stream,
                                    const QList<int> &pieceSizes)
{
    QByteArray out;
    out += char(commands().indexOf(command));
    // Stored as an offset, so parse's 10 + byte % 90 gives the clamped number back; parse ignores
    // it for single-byte commands.
    out += char(std::clamp(requestId, 10, 99) - 10);
    // One byte carries the count, so at most 255 sizes are written, each clamped to 1..255;
    // whatever they leave arrives as parse's final piece.
    const qsizetype splits = std::min<qsizetype>(pieceSizes.size(), 255);
    out += char(splits);
    for (qsizetype i = 0; i < splits; ++i)
        out += char(std::clamp(pieceSizes.at(i), 1, 255));
    return out + stream;
}
