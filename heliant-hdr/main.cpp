// The Heliant HDR program.

#include "app/Application/UserStories/Launch/QXApplicationMain.h"

int main(int argc, char** argv)
{
    return QXApplicationMain::run(argc, argv);
}
