// Rubber-band zoom and the view commands.
#include "render/fract.h"

void TFractForm::Image1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TFractForm::Image1MouseMove(Qt::KeyboardModifiers, int, int) {}
void TFractForm::Image1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TFractForm::ZoomIn3001Click() {}
void TFractForm::Zoomout3001Click() {}
void TFractForm::Undo1Click() {}
void TFractForm::Restart1Click() {}
