#pragma once

#include <QWidget>

class THTMLForm : public QWidget {
    Q_OBJECT
public:
    explicit THTMLForm(QWidget* parent = nullptr);
};

extern THTMLForm* HTMLForm;
