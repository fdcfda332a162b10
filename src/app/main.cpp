#include "Program.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    PrepareProgram();
    QApplication app(argc, argv);
    return RunProgram(app);
}
