// A bare Qt Widgets program beside which the whole program's start-up is
// measured: an application object and a main window with a field and a
// button, shown, then closed. It prints the CLOCK_MONOTONIC microseconds at
// which the window was shown, painted and the event loop idle (ready for
// input), as the start-up child does.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QMainWindow window;
    auto *face = new QWidget(&window);
    auto *layout = new QVBoxLayout(face);
    layout->addWidget(new QLineEdit(face));
    layout->addWidget(new QPushButton(QStringLiteral("Print"), face));
    window.setCentralWidget(face);
    window.show();
    QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &window,
        [&window] {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            std::printf("shown %lld\n", static_cast<long long>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000);
            QTimer::singleShot(0, &window, &QMainWindow::close);
        },
        Qt::SingleShotConnection);
    return application.exec();
}
