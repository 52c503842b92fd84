// Printer answer recognition on any byte stream, split anywhere: the bytes go
// through the driver's own steps for each arrival (the bounded answer tail,
// recognition of the answer to the command sent, the verdict on it), in the
// pieces the input chooses (see PrinterAnswerInput).
//
// Beyond the sanitizers it checks that a verdict rests on what the printer
// sent: success only when the stream holds this request's acknowledging
// status frame (recognised, or found at the time-out), a status failure only
// when it holds this request's refusal.
#include "FuzzKit.h"
#include "PrinterAnswerInput.h"

#include "printer/NewburyProtocol.h"

#include <QStringList>

namespace {

bool streamHolds(const QString &stream, const QString &statusFrameStart)
{
    return stream.contains(QStringLiteral("[STX]") + statusFrameStart, Qt::CaseInsensitive) ||
           stream.contains(QStringLiteral("[STX][SUB]") + statusFrameStart, Qt::CaseInsensitive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<PrinterAnswerInput> input = PrinterAnswerInput::parse(data, size);
    if (!input)
        return -1; // too short to name a command: not worth keeping

    QString response;
    QByteArray stream;
    for (const QByteArray &piece : input->pieces) {
        stream += piece;
        const bool mayHold = Newbury::appendAnswerTail(response, piece);
        FuzzKit::check(response.size() <= Newbury::AnswerTail, "the answer text outgrew its bound",
                       QString::number(response.size()));
        if (!mayHold)
            continue;
        QStringList passedOver;
        if (Newbury::takeAnswerFor(response, input->requestId, input->command, &passedOver))
            break;
    }
    if (!Newbury::IsBlockCommand(input->command))
        return 0;

    const Newbury::Verdict verdict = Newbury::judgeBlockAnswer(response, input->requestId, input->command);
    const QString sent = Newbury::DecodeASCIIControlChars(QString::fromLatin1(stream));
    const QString request = input->requestId + input->command;
    if (verdict.success) {
        FuzzKit::check(streamHolds(sent, request + QStringLiteral("[ACK]")),
                       "success without this request's acknowledgement", sent);
    } else if (verdict.message == QLatin1String(Newbury::Text::ChecksumFailure)) {
        FuzzKit::check(sent.contains(QStringLiteral("[STX][GS][NAK][ETX]"), Qt::CaseInsensitive),
                       "a checksum failure the printer did not report", sent);
    } else if (verdict.message != QLatin1String(Newbury::Text::TimeOut)) {
        FuzzKit::check(streamHolds(sent, request + QStringLiteral("[NAK]")),
                       "a refusal without this request's refusal", sent);
    }
    return 0;
}
