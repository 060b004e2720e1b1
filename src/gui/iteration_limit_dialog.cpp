#include "gui/iteration_limit_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "core/view/iteration_limit.h"
#include "core/view/render_plan.h"
#include "gui/form_support.h"

namespace vortelle::dialogs {

namespace {

// A whole number in exponent form as plain digits ("2.5e3" gives "2500"); empty when `text` is not
// in exponent form or its value is not whole; "99999999999" for any value past ten digits.
QString expand_exponent(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^([0-9]+)(?:\\.([0-9]*))?[eE]\\+?([0-9]+)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) {
        return {};
    }
    QString digits = m.captured(1) + m.captured(2);
    while (digits.size() > 1 && digits.startsWith('0')) {
        digits.remove(0, 1);
    }
    const QString too_large = QStringLiteral("99999999999");
    if (digits == QLatin1String("0")) {
        return digits;
    }
    // Digits past the point count against the exponent; past 10 digits nothing fits anyway.
    const QString exponent_digits = m.captured(3);
    if (exponent_digits.size() > 4) {
        return too_large;
    }
    const int shift = exponent_digits.toInt() - static_cast<int>(m.captured(2).size());
    if (shift >= 0) {
        return digits.size() + shift > 10 ? too_large : digits + QString(shift, '0');
    }
    const qsizetype whole = digits.size() + shift;
    const QString fraction = digits.mid(std::max<qsizetype>(whole, 0));
    if (whole <= 0 || fraction.count('0') != fraction.size()) {
        return {};  // not whole
    }
    return digits.left(whole);
}

}  // namespace

std::optional<std::uint32_t> parse_limit_text(const QString& text) {
    const QString trimmed = text.trimmed();
    const QString expanded = expand_exponent(trimmed);
    return vortelle::parse_iteration_limit((expanded.isEmpty() ? trimmed : expanded).toStdString());
}

QString limit_refusal(const QString& text) {
    return QStringLiteral(
               "'%1' is no iteration limit: type Automatic or a whole number from 1 to "
               "2147483647 (1e9 stands for 1000000000)")
        .arg(text.trimmed());
}

}  // namespace vortelle::dialogs

TIterationLimitDialog::TIterationLimitDialog(QWidget* owner, const QString& current)
    : QDialog(owner) {
    setObjectName(QStringLiteral("IterationLimitDialog"));
    setWindowTitle(QStringLiteral("Iteration Limit"));
    vortelle::dialogs::close_on_escape(*this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Automatic, or a number from 1 to 2147483647:")));
    edit = new QLineEdit(current);
    edit->setObjectName(QStringLiteral("LimitEdit"));
    edit->selectAll();
    layout->addWidget(edit);
    error = new QLabel;
    error->setObjectName(QStringLiteral("LimitError"));
    error->setWordWrap(true);
    QPalette palette = error->palette();
    palette.setColor(QPalette::WindowText, Qt::darkRed);
    error->setPalette(palette);
    error->hide();
    layout->addWidget(error);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &TIterationLimitDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TIterationLimitDialog::accept() {
    limit_ = vortelle::dialogs::parse_limit_text(edit->text());
    if (!limit_) {
        // The text stays, selected, for the user to mend.
        error->setText(vortelle::dialogs::limit_refusal(edit->text()));
        error->show();
        edit->setFocus();
        edit->selectAll();
        return;
    }
    QDialog::accept();
}
