// Picture export and wallpaper.
#include "render/fract.h"

void TFractForm::SaveClick() {}
void TFractForm::SetAsWallpaper1Click() {}
