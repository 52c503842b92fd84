#include "printrun/MainWindowOpening.h"

void MainWindowOpening::Event_Open()
{
}
