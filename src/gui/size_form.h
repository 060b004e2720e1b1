#pragma once
// "Fractal Window Size": sets the main window's drawing area to an exact size in pixels.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

class TFractForm;

class TSizeForm : public QWidget {
    Q_OBJECT
  public:
    // A window of its own, owned by the main window, whose view and commands it uses.
    explicit TSizeForm(TFractForm& main);
    ~TSizeForm() override;

    // "OK": hides the dialog, then applies the width and then the height.
    void Button1Click();

    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button1 = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    TFractForm& main_;
    bool centred_ = false;
};

extern TSizeForm* SizeForm;
