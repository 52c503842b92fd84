// Placeholder until the driver lands.
#include "printer/Newbury.h"

void Newbury::Initialise(const QString &) {}
bool Newbury::Print(const QString &, const QString &) { return false; }
bool Newbury::PECTAB(const QString &, const QString &, const QString &, bool) { return false; }
bool Newbury::Erase(const QString &, const QString &) { return false; }
bool Newbury::Load(const QString &) { return false; }
bool Newbury::Clean() { return false; }
bool Newbury::Issue() { return false; }
bool Newbury::Keep() { return false; }
bool Newbury::Darken() { return false; }
bool Newbury::Lighten() { return false; }
bool Newbury::Enquiry() { return false; }
bool Newbury::Status() { return false; }
bool Newbury::SoftReset() { return false; }
void Newbury::setTimeOut(std::chrono::microseconds) {}
void Newbury::setRequestIdSource(std::function<int()>) {}
