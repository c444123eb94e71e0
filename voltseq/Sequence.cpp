// SPDX-License-Identifier: GPL-3.0-or-later
// Running a sequence through one driver.
#include "Sequence.h"

#include <dacdrive/ILtc2600.h>

#include <frontend/DriverFrontEnd.h>
#include <frontend/OutputPolicy.h>

// The bcm2835 library that the program links statically; the driver's own
// eight functions are bound by name, the clock divider only by the program.
#include <bcm2835.h>

#include <common/Escape.h>
#include <common/SpeedOption.h>

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "DriverSetUp.h"
#include <dacmodel/Frame.h>
#include "Lateness.h"
#include "Pacer.h"
#include "RealTime.h"
#include "Sources.h"
#include "StopSignals.h"
#include "TraceOutput.h"
#include "WireTime.h"


namespace voltseq {

namespace {

// The driver lives until the process ends, as voltset's: no tear-down runs
// on exit, so the bus stays configured and the outputs keep their values.
frontend::Driver theDriver;

frontend::Driver createDriver(const Options& options)
{
    frontend::DriverChoice choice;
    choice.simulator = options.simulator;
    choice.device = options.device.empty() ? nullptr : options.device.c_str();
    choice.speedHz = options.speedHz;
    const frontend::Driver d = frontend::makeDriver(choice);
    if (d.kind == frontend::DriverKind::Spi0 && options.speedHz != 0) {
        // After the driver's set-up, which leaves the divider as the
        // controller holds it (65536 after boot, or what an earlier run
        // wrote: nothing writes it back). CDIV is 16 bits wide: 65536 is
        // written as 0.
        bcm2835_spi_setClockDivider(static_cast<uint16_t>(spi0Divider(options.speedHz)));
    }
    return d;
}

// Why the run stops should the driver's set-up end the process.
const char* setUpFailure(const Options& options)
{
    if (options.simulator) {
        // Whether pidof found none or could not be run: the driver's
        // message tells which.
        return "recherche du simulateur de DAC en échec (message du pilote sur la sortie standard)";
    }
    if (!options.device.empty()) {
        return "périphérique SPI inutilisable (message du pilote sur la sortie standard)";
    }
    return "SPI0 n'a pas pu être démarré (message du pilote sur la sortie standard)";
}

// "12.345 ms", to the microsecond.
std::string milliseconds(int64_t ns)
{
    const uint64_t us = static_cast<uint64_t>(ns) / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64 " ms", us / 1000, us % 1000);
    return text;
}

// "0.010000000 s", exact to the nanosecond.
std::string seconds(uint64_t ns)
{
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%09" PRIu64 " s", ns / 1000000000, ns % 1000000000);
    return text;
}

class Sender {
public:
    explicit Sender(const Options& options)
        : options_(options), pacer_(options.rateMilliHz)
    {
    }

    // Sends one step, or prints it for --dry-run. False when the run must
    // stop: a stop signal, or a frame that did not leave (the simulator
    // link could not deliver it, or the kernel's SPI device refused the
    // transfer).
    bool send(const Step& s, const std::string& source, uint64_t line)
    {
        if (stopSignal() != 0) {
            return false;
        }
        if (s.kind == Step::Kind::Wait) {
            if (options_.dryRun) {
                output_.before();
                std::cout << dacdrive_common::escapeControls(source) << ':' << line << ": attente "
                          << seconds(s.waitNs) << '\n';
                std::cout.flush();
                output_.after();
            } else {
                pacer_.addWait(s.waitNs);
            }
            return true;
        }
        const Command& c = s.command;
        if (options_.dryRun) {
            output_.before();
            char text[96];
            const std::string data = takesData(c.code) ? std::to_string(c.data) : "-";
            std::snprintf(text, sizeof text, ": commande %u voie %u donnée %s trame 0x%06" PRIx32,
                          static_cast<unsigned>(c.code), static_cast<unsigned>(c.channel),
                          data.c_str(), dacmodel::encodeFrame(c.code, c.channel, c.data));
            std::cout << dacdrive_common::escapeControls(source) << ':' << line << text << '\n';
            std::cout.flush();
            ++issued_;
            output_.after();
            return true;
        }
        if (theDriver.dac == nullptr) {
            const DriverSetUp setUp(setUpFailure(options_));
            theDriver = createDriver(options_);
        }
        Pacer::Wait w;
        if (!pacer_.beforeCommand(w)) {
            return false;
        }
        if (options_.rateMilliHz != 0) {
            lateness_.add(w.latenessNs, w.behind);
        }
        output_.before();
        const int result = frontend::issue(*theDriver.dac, c.code, c.channel, c.data);
        ++issued_;
        output_.after();
        if (result != 0) {
            // On the simulator link a failure means a lost frame, and so does
            // a refused transfer on the SPI device: the run stops there.
            // Otherwise the frame went out and only its read-back differs,
            // which the converter's echo of earlier frames explains.
            if (frontend::frameLost(theDriver, result)) {
                ++undelivered_;
                return false;
            }
            ++readBackDiffers_;
        }
        return true;
    }

    // At the end of the run: a wait left at the end is kept. False when
    // stopped meanwhile.
    bool finish()
    {
        return options_.dryRun || pacer_.finish();
    }

    // The summary line on standard error; `stopped` when the run ended
    // before the last command, by a failure or by `signal`.
    void summary(bool stopped, int signal = 0) const
    {
        std::string text = signal != 0 ? std::string("arrêt par ") + stopSignalName(signal) + " ; "
            : stopped                  ? "arrêt avant la fin ; "
                                       : "";
        if (options_.dryRun) {
            programError(text + "commandes vérifiées : " + std::to_string(issued_));
            return;
        }
        // "en échec" counts the frames that never reached the converter;
        // the read-backs that differ are counted apart, on the paths that
        // have one (SPI0 and the SPI device), among the frames sent.
        text += "commandes envoyées : " + std::to_string(issued_ - undelivered_);
        if (!options_.simulator) {
            text += ", relectures différentes : " + std::to_string(readBackDiffers_);
        }
        text += ", en échec : " + std::to_string(undelivered_);
        if (options_.rateMilliHz != 0) {
            text += ", en retard : " + std::to_string(lateness_.behind())
                + ", retard médian : " + milliseconds(lateness_.percentileNs(50))
                + ", 99e centile : " + milliseconds(lateness_.percentileNs(99))
                + ", retard maximal : " + milliseconds(lateness_.maxNs());
        }
        programError(text);
    }

private:
    const Options& options_;
    Pacer pacer_;
    LatenessStats lateness_;
    TraceOutput output_;
    uint64_t issued_ = 0;
    uint64_t readBackDiffers_ = 0; // sent, with a read-back that differs
    uint64_t undelivered_ = 0;     // never left: the last command
};

bool isStdin(const std::string& source)
{
    return source == kStdinArgument;
}

// Waiting for input ends on a stop signal.
bool stdinMayRead(FILE* stream)
{
    return waitReadable(fileno(stream));
}

// Standard input, line by line as it arrives: a bad line stops the run,
// and so does a stop signal while a line is awaited.
bool sendStdin(Sender& sender, bool dryRun)
{
    const std::string name = kStdinName;
    return readCommands(
        stdin, name, true,
        [&sender, &name](const Step& s, uint64_t line) { return sender.send(s, name, line); },
        dryRun ? nullptr : stdinMayRead);
}

// --realtime needs a time line: a rate, or waits, which standard input
// may bring as well.
bool realtimeMeaningful(const Options& options, const std::vector<LoadedFile>& files)
{
    if (options.rateMilliHz != 0) {
        return true;
    }
    for (const std::string& source : options.sources) {
        if (isStdin(source)) {
            return true;
        }
    }
    for (const LoadedFile& f : files) {
        if (f.hasWait) {
            return true;
        }
    }
    return false;
}

// One pass over every source. False when the run stopped.
bool sendAll(const Options& options, const std::vector<LoadedFile>& files, Sender& sender)
{
    size_t nextFile = 0;
    for (const std::string& source : options.sources) {
        if (isStdin(source)) {
            if (!sendStdin(sender, options.dryRun)) {
                return false;
            }
            continue;
        }
        const LoadedFile& file = files[nextFile++];
        for (const SourcedStep& s : file.steps) {
            if (!sender.send(s.step, file.name, s.line)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

int runSequence(const Options& options)
{
    // Every file is read and checked once, before anything is sent.
    std::vector<LoadedFile> files;
    bool filesOk = true;
    for (const std::string& source : options.sources) {
        if (!isStdin(source)) {
            files.emplace_back();
            filesOk = loadFile(source, files.back()) && filesOk;
        }
    }
    if (!filesOk) {
        return 1;
    }

    const std::string tooFast = rateTooFastMessage(options);
    if (!tooFast.empty()) {
        programError(tooFast);
    }
    if (options.realtime) {
        if (!realtimeMeaningful(options, files)) {
            programError("--realtime ne sert qu'avec --rate ou des lignes wait");
            return 1;
        }
        std::string error;
        if (!options.dryRun && !enterRealtime(error)) {
            programError(error);
            return 1;
        }
    }

    // --dry-run writes the trace too, and the driver comes with the first
    // command: set for the whole run.
    frontend::keepSendingWithoutReader();
    if (!options.dryRun) {
        catchStopSignals();
    }
    Sender sender(options);
    // --dry-run checks the sequence once, whatever --repeat says; files
    // without any command are not repeated either: their waits alone
    // would only pile up, and a pass without end would spin.
    bool anyCommand = false;
    for (const LoadedFile& f : files) {
        for (const SourcedStep& s : f.steps) {
            anyCommand = anyCommand || s.step.kind == Step::Kind::Command;
        }
    }
    const unsigned long long passes = options.dryRun || !anyCommand ? 1 : options.repeat;
    bool ok = true;
    for (unsigned long long pass = 0; ok && (passes == 0 || pass < passes); ++pass) {
        ok = sendAll(options, files, sender);
    }
    ok = ok && sender.finish();
    if (const int signal = stopSignal()) {
        sender.summary(true, signal);
        // Stopping is how a run without end ends.
        return options.repeat == 0 ? 0 : 128 + signal;
    }
    if (!ok) {
        sender.summary(true);
        return 1;
    }
    sender.summary(false);
    return 0;
}

} // namespace voltseq
