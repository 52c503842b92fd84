#include "printrun/PrintRun.h"

void PrintRun::PrintCoupons()
{
}
