#include "Unit4.h"

TForm4 *Form4 = nullptr;

TForm4::TForm4(QWidget *parent) : QDialog(parent)
{
    Form4 = this;
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Use RS232 setup converter"));
}

TForm4::~TForm4()
{
    if (Form4 == this)
        Form4 = nullptr;
}
