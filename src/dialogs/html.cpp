#include "dialogs/html.h"

THTMLForm* HTMLForm = nullptr;

THTMLForm::THTMLForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    HTMLForm = this;
    setWindowTitle(QStringLiteral("HTMLForm"));
}
