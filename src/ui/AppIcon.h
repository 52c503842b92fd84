#pragma once

// The application's icon: a 64 × 64 PNG with an alpha channel, as Base64 text
// in lines of 64 characters separated by line feeds. Drawn and written by
// data/generate_appicon.py.
namespace AppIcon {

extern const char kBase64[];

} // namespace AppIcon
