/*
 * Answers help and version requests before any Qt object exists, prepares the program, then builds
 * the application, refuses unexpected arguments and runs it.
 */
#include "CommandLine.h"
#include "Program.h"

#include <QApplication>
#include <iostream>

int main(int argc, char *argv[])
{
    if (const auto status = AnswerHelpOrVersion(argc, argv, std::cout))
        return *status;
    PrepareProgram();
    QApplication app(argc, argv);
    if (const auto status = RefuseArguments(QApplication::arguments(), std::cerr))
        return *status;
    return RunProgram(app);
}
