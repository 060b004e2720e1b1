#pragma once
// "Save Coordinates": appends the current view, under a name the user types, to the saved-views
// file of the current folder.

#include <QWidget>
#include <string>

class QEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

class TFractForm;

class TSaveCoorForm : public QWidget {
    Q_OBJECT
  public:
    // A window of its own, owned by the main window, whose view and commands it uses.
    explicit TSaveCoorForm(TFractForm& main);
    ~TSaveCoorForm() override;

    // Runs on every activation: shows the four bounds of the view as they are now. The name is
    // left as the user last typed it.
    void FormActivate();
    // "Save": appends the name and the four bounds to the file, which must exist, then closes.
    void SaveButtonClick();

    // The name as it goes into the file: UTF-8, with the bytes that would break the file's line
    // structure (CR, LF, 26) replaced by blanks, so that every entry stays two lines.
    static std::string name_bytes(const QString& name);

    QLineEdit* NameBox = nullptr;
    QLabel* StaticText1 = nullptr;
    QPushButton* SaveButton = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    TFractForm& main_;
    bool centred_ = false;
};

extern TSaveCoorForm* SaveCoorForm;
