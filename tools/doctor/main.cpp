// SPDX-License-Identifier: LGPL-2.1-or-later
// velotact-doctor: says which serial ports and HID nodes the driver would
// try, whether this user may open them, the udev rule that gives access, and
// with --probe what answers the identification request on each of them.
//
// Exit status: 0 when a display was identified (with --probe) or, without
// it, when at least one candidate port opens; 1 otherwise; 2 on a usage error.
// A candidate is a serial terminal, or a HID node the link would use: ids,
// usage page and report lengths as the link checks them.

#include "tools/doctor/doctor.h"

#include "GenericDriver/link/usbmanagerthread.h"
#include "platform/openfailure.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTextStream>

#include <cstdio>

using namespace BrailleDriver;

namespace {

// Each probe waits for answers up to this long, and the probes run one after another, so a run
// with --probe can take this long for each candidate.
constexpr int ProbeTimeoutMs = 4000;

// Found also covers --help, printing the udev rule and writing it to a file; NotFound also covers
// a rule file that cannot be opened or written.
enum ExitStatus { Found = 0, NotFound = 1, UsageError = 2 };

// All report text goes through this one stream on stdout. Being static, it is built on first use
// and keeps its buffer between calls.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Each page becomes four lowercase hex digits, joined by commas: pages 0x0001 and 0xff00 give
// "0001,ff00", and an empty list gives an empty string.
QString pagesText(const QVector<quint16> &pages)
{
    QStringList texts;
    for (quint16 page : pages)
        texts << QStringLiteral("%1").arg(page, 4, 16, QLatin1Char('0'));
    return texts.join(QLatin1Char(','));
}

// Lines for unmapped COM numbers and missing paths stop after their note, so owner, group, mode
// and the open result appear only for paths that exist.
void printSerial(const QVector<Doctor::SerialPortReport> &ports)
{
    out() << "Serial ports (COM n is entry n of VELOTACT_SERIAL_PORTS, else of the default list):\n";
    if (ports.isEmpty())
        out() << "  none mapped\n";
    for (const Doctor::SerialPortReport &port : ports) {
        out() << "  COM" << port.com << "  ";
        if (port.path.isEmpty()) {
            out() << "(not mapped)\n";
            continue;
        }
        out() << port.path;
        if (!port.exists) {
            out() << "  missing: " << port.reason << '\n';
            continue;
        }
        // The mode is printed in octal with four digits: mode 432 prints as "0660".
        out() << "  " << port.owner << ':' << port.group << ' '
              << QStringLiteral("%1").arg(port.mode, 4, 8, QLatin1Char('0'))
              << "  terminal: " << yesNo(port.terminal) << "  opens: " << yesNo(port.canOpen);
        if (!port.reason.isEmpty())
            out() << "  (" << port.reason << ')';
        out() << '\n';
    }
}

// The ids are printed as four hex digits each, so vendor 0xf1d0 and product 0xb100 show as
// "f1d0:b100".
void printHid(const QVector<Doctor::HidNodeReport> &nodes, const QList<UsbIdSegment> &ids)
{
    QStringList wanted;
    for (const UsbIdSegment &segment : ids)
        wanted << Doctor::idRangeText(segment);
    out() << "HID devices (looking for " << wanted.join(QStringLiteral(", ")) << "):\n";
    if (nodes.isEmpty())
        out() << "  none present\n";
    for (const Doctor::HidNodeReport &node : nodes) {
        out() << "  " << node.path << "  "
              << QStringLiteral("%1:%2").arg(node.vendorId, 4, 16, QLatin1Char('0')).arg(node.productId, 4, 16, QLatin1Char('0'))
              << "  usage pages " << pagesText(node.usagePages)
              << "  reports in " << node.inputReportLength << " out " << node.outputReportLength
              << "  ids match: " << yesNo(node.matches);
        // Whether the node is used, and the refusal, are shown only when the ids match, because
        // the refusal explains why a matching node is turned down.
        if (node.matches) {
            out() << "  used: " << yesNo(node.used);
            if (!node.refusal.isEmpty())
                out() << " (" << node.refusal << ')';
        }
        out() << "  opens: " << yesNo(node.canOpen);
        if (!node.reason.isEmpty())
            out() << "  (" << node.reason << ')';
        out() << '\n';
    }
}

// A probe that did not identify a display shows only its reason. The path is left out when it is
// empty.
void printProbe(const Doctor::ProbeReport &probe)
{
    out() << "  " << probe.port;
    if (!probe.path.isEmpty())
        out() << ' ' << probe.path;
    if (!probe.identified) {
        out() << ": " << probe.reason << '\n';
        return;
    }
    out() << ": model " << probe.model << ", \"" << probe.name << "\" (" << probe.shortName << "), serial "
          << probe.serialNumber << ", software " << probe.softwareVersion << ", protocol " << probe.protocolVersion
          << (probe.acknowledged ? " (acknowledged framing)" : " (plain framing)") << ", " << probe.lineLength
          << " cells\n";
}

} // namespace

// Parses the options, then either prints or writes the udev rule alone, or gathers the serial and
// HID reports. It marks the candidates, probes them with --probe, and prints JSON or text. The
// exit status follows found.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velotact-doctor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELOTACT_VERSION));
    // The driver's own lines would drown the report.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("velotact.*.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Finds braille displays: serial ports, HID nodes, access rights, the udev rule.\n"
            "Exit status: 0 a display identified (--probe) or a candidate opens, 1 none, 2 usage error."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption probeOption(QStringLiteral("probe"),
            QStringLiteral("Open each candidate and send the identification request."));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    const QCommandLineOption udevOption(QStringLiteral("udev-rule"),
            QStringLiteral("Print only the udev rule for the configured USB ids."));
    const QCommandLineOption outputOption(QStringLiteral("output"),
            QStringLiteral("With --udev-rule: write it to this file."), QStringLiteral("file"));
    parser.addOptions({probeOption, jsonOption, udevOption, outputOption});
    // parse() is used rather than process(), which would exit on its own. An error here returns
    // UsageError with the help text on stderr, and help and version must then be checked by hand
    // below.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "velotact-doctor: %s\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return UsageError;
    }
    if (parser.isSet(helpOption)) {
        out() << parser.helpText();
        return Found;
    }
    // showVersion() prints the version and ends the process, so nothing below runs.
    if (parser.isSet(versionOption))
        parser.showVersion();
    // The tool takes no positional arguments, so any one of them is a usage error.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "velotact-doctor: unexpected argument %s\n%s",
                     qPrintable(parser.positionalArguments().first()), qPrintable(parser.helpText()));
        return UsageError;
    }

    // The rule is built before the branch because both --udev-rule and the full report print it.
    const QList<UsbIdSegment> ids = defaultUsbDeviceList();
    const QString rule = Doctor::udevRule(ids);
    if (parser.isSet(udevOption)) {
        if (!parser.isSet(outputOption)) {
            out() << rule;
            return Found;
        }
        QFile file(parser.value(outputOption));
        // Truncate empties an existing file first. A failure to open or write returns NotFound,
        // not UsageError.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(rule.toUtf8()) < 0) {
            std::fprintf(stderr, "velotact-doctor: %s: %s\n", qPrintable(file.fileName()), qPrintable(file.errorString()));
            return NotFound;
        }
        return Found;
    }

    const QVector<Doctor::SerialPortReport> ports = Doctor::serialPorts();
    const QVector<Doctor::HidNodeReport> nodes = Doctor::hidNodes(ids);
    bool candidate = false;
    // A serial port is a candidate only when it is a terminal and it opens.
    for (const Doctor::SerialPortReport &port : ports)
        candidate = candidate || (port.terminal && port.canOpen);
    QString usbPath;
    // Only the first HID node that the link would use and that opens is kept, so at most one USB
    // probe runs. If two such nodes are listed, only the earlier one is probed.
    for (const Doctor::HidNodeReport &node : nodes) {
        if (node.used && node.canOpen && usbPath.isEmpty())
            usbPath = node.path;
    }
    candidate = candidate || !usbPath.isEmpty();

    QVector<Doctor::ProbeReport> probes;
    bool identified = false;
    // Serial candidates are probed in list order by COM number, then the kept HID node with port
    // number 0.
    if (parser.isSet(probeOption)) {
        for (const Doctor::SerialPortReport &port : ports) {
            if (port.terminal && port.canOpen)
                probes.append(Doctor::probe(COM_SERIAL, port.com, port.path, ProbeTimeoutMs));
        }
        if (!usbPath.isEmpty())
            probes.append(Doctor::probe(COM_USB, 0, usbPath, ProbeTimeoutMs));
        // qAsConst keeps the range-for from detaching the vector.
        for (const Doctor::ProbeReport &probe : qAsConst(probes))
            identified = identified || probe.identified;
    }
    // With --probe, only an identified display counts, so a candidate that opens but does not
    // answer gives exit status 1.
    const bool found = parser.isSet(probeOption) ? identified : candidate;

    // JSON mode prints the single object and skips all text sections. Without --probe, "probes" is
    // an empty array.
    if (parser.isSet(jsonOption)) {
        QJsonArray serial, hid, answers, wanted;
        for (const Doctor::SerialPortReport &port : ports)
            serial.append(Doctor::toJson(port));
        for (const Doctor::HidNodeReport &node : nodes)
            hid.append(Doctor::toJson(node));
        for (const Doctor::ProbeReport &probe : qAsConst(probes))
            answers.append(Doctor::toJson(probe));
        for (const UsbIdSegment &segment : ids)
            wanted.append(Doctor::idRangeText(segment));
        const QJsonObject report{{QStringLiteral("serialPorts"), serial},
                                 {QStringLiteral("hidDevices"), hid},
                                 {QStringLiteral("usbIds"), wanted},
                                 {QStringLiteral("udevRuleName"), QLatin1String(UdevRuleName)},
                                 {QStringLiteral("udevRule"), rule},
                                 {QStringLiteral("probes"), answers},
                                 {QStringLiteral("found"), found}};
        out() << QJsonDocument(report).toJson(QJsonDocument::Indented);
        return found ? Found : NotFound;
    }

    printSerial(ports);
    out() << '\n';
    printHid(nodes, ids);
    out() << "\nudev rule giving the logged-in user access to the HID nodes (installed as lib/udev/rules.d/"
          << UdevRuleName << "; copy it to /etc/udev/rules.d otherwise):\n";
    // SkipEmptyParts drops the empty piece after the rule's final newline, and every line is
    // indented by two spaces.
    for (const QString &line : rule.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out() << "  " << line << '\n';
    if (parser.isSet(probeOption)) {
        out() << "\nProbe (identification request on each candidate):\n";
        if (probes.isEmpty())
            out() << "  no candidate port opens\n";
        for (const Doctor::ProbeReport &probe : qAsConst(probes))
            printProbe(probe);
    }
    // The closing sentence depends on both found and --probe, which gives four possible messages.
    out() << '\n' << (found ? (parser.isSet(probeOption) ? "A display answered." : "A candidate port opens; --probe asks it.")
                            : (parser.isSet(probeOption) ? "No display answered." : "No candidate port opens."))
          << '\n';
    return found ? Found : NotFound;
}
