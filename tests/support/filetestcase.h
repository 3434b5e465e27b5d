#pragma once

#include "engines/engine.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

// The base of test objects over one database file: every test starts without the file
// (file_, 1.mdb in a folder of the run), and the engines are set up for the whole run.
class FileTestCase : public QObject {
    Q_OBJECT

protected:
    QString file_;

private slots:
    void initTestCase() { engines::InitializeEngines(); }
    void cleanupTestCase() { engines::FinalizeEngines(); }
    void init()
    {
        QVERIFY(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("1.mdb"));
        QFile::remove(file_);
    }

private:
    QTemporaryDir dir_;
};
