#include "gui/about_form.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <algorithm>

#include "gui/form_support.h"

TAboutForm* AboutForm = nullptr;

namespace {

constexpr int kClientWidth = 250;
constexpr int kClientHeight = 165;

QFont sans_font(int pixel_height, bool bold) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixel_height);
    font.setBold(bold);
    return font;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    AboutForm = this;
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About Vortelle"));
    vortelle::dialogs::close_on_escape(*this);
    setFont(sans_font(11, false));
    setFixedSize(kClientWidth, kClientHeight);

    const auto label = [this](const char* name, int top, int height, const QString& text,
                              const QFont& font) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(0, top, kClientWidth, height);
        l->setFixedSize(kClientWidth, height);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Fonts wider than the one the box was laid out with would cut the longer lines off:
        // narrow such a line just enough to fit, keeping its height.
        QFont fitted = font;
        const int advance = QFontMetrics(fitted).horizontalAdvance(text);
        if (advance > kClientWidth) {
            fitted.setStretch(std::max(50, 100 * (kClientWidth - 2) / advance));
        }
        l->setFont(fitted);
        return l;
    };
    Label1 = label("Label1", 16, 37, QStringLiteral("Vortelle"), sans_font(32, true));
    Label2 = label("Label2", 56, 13, QStringLiteral("Version 1.00!!!"), font());
    Label3 =
        label("Label3", 80, 20, QStringLiteral("By the Vortelle authors"), sans_font(16, true));
    Label6 =
        label("Label6", 104, 16, QStringLiteral("Written in C++ with Qt"), sans_font(13, false));
    Label5 =
        label("Label5", 128, 13, QStringLiteral("Please send any suggestios for inprovement to "),
              sans_font(11, false));
    Label4 =
        label("Label4", 144, 17, QStringLiteral("the Vortelle issue tracker"), sans_font(13, true));

    // Centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}
