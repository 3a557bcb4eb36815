#pragma once

#include "yafa/anim.h"

// Closes the file and releases every table, plane and the handle itself.
void ReleaseAnim(YafaAnim* anim);
