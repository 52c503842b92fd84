#pragma once

#include <QSerialPort>

namespace Newbury {

// The printer's port: 115,200 baud, 8 data bits, even parity, 1 stop bit, set
// before it is opened. Whatever arrives, from the event loop between commands
// or from a command's blocking wait, goes to the driver's answer text in order.
class CustomSerial : public QSerialPort {
    Q_OBJECT
public:
    explicit CustomSerial(const QString &port, QObject *parent = nullptr);

    void Event_DataAvailable();
};

} // namespace Newbury
