/*
 * Keeps a single installed host; install replaces it, and installing null clears it.
 */
#include "core/UiHost.h"

namespace {
UiHost *current = nullptr;
}

UiHost *UiHost::instance()
{
    return current;
}

void UiHost::install(UiHost *host)
{
    current = host;
}
