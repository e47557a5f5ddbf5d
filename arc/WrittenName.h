// The name an entry is written under below an output folder, as unpacking names its file
// and as `-only` patterns and `-diff` lines see it: the stored name read as text (in the
// system code page on Windows), a dot, and the type name, or for an entry of an unknown
// type its code in 8 hex digits (`stage\a01.rTexture`, `misc\x.0ABCDEF0`). Pieces are
// joined by `\`; the empty and `.` pieces, which name no folder, are left out.
#pragma once

#include <string>

#include "arc/ArcFormat.h"

// The written name into *name; false when the stored bytes are not valid in the code page
// (the text is then the closest rendering).
bool WrittenName(const ArcEntry& entry, std::string* name);
