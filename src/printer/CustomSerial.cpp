/*
 * Sets the printer's line parameters and port name, leaving the port closed, and passes each
 * readyRead chunk to Newbury::appendReceived.
 */
#include "printer/CustomSerial.h"

#include "printer/Newbury.h"

Newbury::CustomSerial::CustomSerial(const QString &port, QObject *parent) : QSerialPort(parent)
{
    setBaudRate(QSerialPort::Baud115200);
    setDataBits(QSerialPort::Data8);
    setParity(QSerialPort::EvenParity);
    setStopBits(QSerialPort::OneStop);
    setPortName(port);
    connect(this, &QSerialPort::readyRead, this, &CustomSerial::Event_DataAvailable);
}

void Newbury::CustomSerial::Event_DataAvailable()
{
    const QByteArray bytes = readAll();
    // An empty read is dropped before it reaches the driver.
    if (!bytes.isEmpty())
        Newbury::appendReceived(bytes);
}
