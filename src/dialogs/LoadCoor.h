#pragma once

#include <QWidget>

class TLoadCoorForm : public QWidget {
    Q_OBJECT
public:
    explicit TLoadCoorForm(QWidget* parent = nullptr);
};

extern TLoadCoorForm* LoadCoorForm;
