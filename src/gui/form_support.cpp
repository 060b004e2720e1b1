#include "gui/form_support.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "core/files/bound_text.h"
#include "gui/platform/application.h"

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

namespace {

QLabel* new_label(QWidget* parent, const char* name, const QString& text, int font_pixels) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(sans_serif(font_pixels));
    return label;
}

}  // namespace

QLabel* add_label(QWidget* parent, const char* name, const QString& text, QPoint position,
                  int font_pixels) {
    QLabel* label = new_label(parent, name, text, font_pixels);
    label->adjustSize();
    label->move(position);
    return label;
}

QLabel* add_label(QWidget* parent, const char* name, const QString& text, QRect geometry,
                  int font_pixels) {
    QLabel* label = new_label(parent, name, text, font_pixels);
    label->setGeometry(geometry);
    return label;
}

QLineEdit* add_edit(QWidget* parent, const char* name, QRect geometry) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    return edit;
}

QPushButton* add_button(QWidget* parent, const char* name, const QString& text, QRect geometry,
                        std::function<void()> on_click) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    button->setDefault(false);
    QObject::connect(button, &QPushButton::clicked, parent,
                     vortelle::platform::guarded(std::move(on_click)));
    return button;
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
        keep_on_screen(window);
    }
}

void keep_on_screen(QWidget& window) {
    const QScreen* display = window.screen();
    if (display == nullptr) {
        return;
    }
    const QRect area = display->availableGeometry();
    const QRect frame = window.frameGeometry();
    // Fit the far edges first, then the near ones, which win when the frame is the larger.
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    if (QPoint(x, y) != frame.topLeft()) {
        window.move(x, y);
    }
}

namespace {

class EscapeFilter : public QObject {
  public:
    explicit EscapeFilter(QWidget& dialog) : QObject(&dialog), dialog_(dialog) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &dialog_ ||
            (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) {
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            // Taken as a key press here, not as the window's shortcut.
            event->accept();
            return true;
        }
        dialog_.close();
        return true;
    }

  private:
    QWidget& dialog_;
};

}  // namespace

void close_on_escape(QWidget& dialog) {
    dialog.installEventFilter(new EscapeFilter(dialog));
}

}  // namespace vortelle::dialogs
