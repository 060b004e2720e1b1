#include "gui/form_support.h"

#include <QLocale>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include "core/numtext.h"

namespace vortelle::dialogs {

QFont sans_serif(int pixel_height) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixel_height);
    return font;
}

QString display_text(long double value) {
    QString separator = QLocale().decimalPoint();
    if (separator.isEmpty()) {
        separator = QStringLiteral(".");
    }
    return QString::fromUtf8(display_form(value, separator.toUtf8().toStdString()));
}

void centre_on_first_show(QWidget& window, bool& centred) {
    if (centred) {
        return;
    }
    centred = true;
    if (QScreen* display = window.screen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(display->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

}  // namespace vortelle::dialogs
