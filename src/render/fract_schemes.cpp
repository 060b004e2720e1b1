// Colour-scheme commands, the spectrum and the window size dialog.
#include "render/fract.h"

void TFractForm::apply_scheme_command(vortelle::ColorScheme) {}
void TFractForm::DoubleRainbowClick() {}
void TFractForm::Pald21Click() {}
void TFractForm::Pald31Click() {}
void TFractForm::Rainbow1Click() {}
void TFractForm::DrawSpectra1Click() {}
void TFractForm::Resize1Click() {}
