#pragma once

#include <QWidget>

class TSaveCoorForm : public QWidget {
    Q_OBJECT
public:
    explicit TSaveCoorForm(QWidget* parent = nullptr);
};

extern TSaveCoorForm* SaveCoorForm;
