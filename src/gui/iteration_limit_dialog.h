#pragma once
// "Iteration Limit": asks for Automatic or a number, and keeps asking, with the reason shown,
// until what is typed is one or the user cancels.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;

namespace vortelle::dialogs {

// The limit as typed: "Automatic" (any case, blanks around it allowed; 0) or a whole number from 1
// to 2147483647, in digits or in exponent form ("1e9", "2.5E6"). A number in exponent form must
// be whole: "1.5e0" is refused. None for anything else.
std::optional<std::uint32_t> parse_limit_text(const QString& text);

// Why `text` is no limit, for the user.
QString limit_refusal(const QString& text);

}  // namespace vortelle::dialogs

class TIterationLimitDialog : public QDialog {
    Q_OBJECT
  public:
    // `current` is shown selected, to be typed over.
    TIterationLimitDialog(QWidget* owner, const QString& current);

    // The limit accepted with OK; none before, or after Cancel.
    std::optional<std::uint32_t> limit() const noexcept { return limit_; }

    // OK: closes with the limit when the text is one, otherwise stays open and says why.
    void accept() override;

    QLineEdit* edit = nullptr;
    // Empty and hidden until a text is refused.
    QLabel* error = nullptr;

  private:
    std::optional<std::uint32_t> limit_;
};
