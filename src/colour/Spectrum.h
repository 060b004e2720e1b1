#pragma once

#include <QWidget>

class TSpectrumForm : public QWidget {
    Q_OBJECT
public:
    explicit TSpectrumForm(QWidget* parent = nullptr);
};

extern TSpectrumForm* SpectrumForm;
