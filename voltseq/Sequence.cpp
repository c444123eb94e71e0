// Running a sequence through one driver.
#include "Sequence.h"

#include <dacdrive/ILtc2600.h>
#include <dacdrive/RealLtc2600.h>
#include <dacdrive/SimDac.h>
#include <dacdrive/SpidevLtc2600.h>

#include <common/SpeedOption.h>

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "DriverSetUp.h"
#include "Frame.h"
#include "Lateness.h"
#include "Pacer.h"
#include "Sources.h"
#include "TraceOutput.h"
#include "WireTime.h"

namespace voltseq {

namespace {

// The driver lives until the process ends, as voltset's: no tear-down runs
// on exit, so the bus stays configured and the outputs keep their values.
ILtc2600* theDriver = nullptr;
SpidevLtc2600* theSpidev = nullptr; // theDriver, when it is the kernel's SPI device

ILtc2600* createDriver(const Options& options)
{
    if (options.simulator) {
        return new SimDac();
    }
    if (!options.device.empty()) {
        const uint32_t hz = options.speedHz != 0 ? options.speedHz : dacdrive_common::kDefaultSpeedHz;
        theSpidev = new SpidevLtc2600(options.device.c_str(), hz);
        return theSpidev;
    }
    return new RealLtc2600();
}

// Why the run stops should the driver's set-up end the process.
const char* setUpFailure(const Options& options)
{
    if (options.simulator) {
        return "simulateur de DAC introuvable (message du pilote sur la sortie standard)";
    }
    if (!options.device.empty()) {
        return "périphérique SPI inutilisable (message du pilote sur la sortie standard)";
    }
    return "SPI0 n'a pas pu être démarré (message du pilote sur la sortie standard)";
}

int issue(ILtc2600& dac, const Command& c)
{
    const dacID_t n = static_cast<dacID_t>(c.channel);
    switch (c.code) {
    case 0:
        return dac.writeInputReg(n, c.data);
    case 1:
        return dac.powerUpDacReg(n);
    case 2:
        return dac.updateDacReg(n, c.data, true);
    case 3:
        return dac.updateDacReg(n, c.data, false);
    default:
        return dac.powerDownDacReg(n);
    }
}

// "12.345 ms", to the microsecond.
std::string milliseconds(int64_t ns)
{
    const uint64_t us = static_cast<uint64_t>(ns) / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64 " ms", us / 1000, us % 1000);
    return text;
}

class Sender {
public:
    explicit Sender(const Options& options) : options_(options)
    {
        if (options.rateMilliHz != 0 && !options.dryRun) {
            pacer_ = std::make_unique<Pacer>(options.rateMilliHz);
        }
    }

    // Sends one command, or prints it for --dry-run. False when the run
    // must stop: a frame that did not leave (the simulator link could not
    // deliver it, or the kernel's SPI device refused the transfer).
    bool send(const Command& c, const std::string& source, uint64_t line)
    {
        output_.before();
        if (options_.dryRun) {
            char text[96];
            const std::string data = takesData(c.code) ? std::to_string(c.data) : "-";
            std::snprintf(text, sizeof text, ": commande %u voie %u donnée %s trame 0x%06" PRIx32,
                          static_cast<unsigned>(c.code), static_cast<unsigned>(c.channel),
                          data.c_str(), dacmodel::encodeFrame(c.code, c.channel, c.data));
            std::cout << source << ':' << line << text << '\n';
            std::cout.flush();
            ++issued_;
            output_.after();
            return true;
        }
        if (theDriver == nullptr) {
            const DriverSetUp setUp(setUpFailure(options_));
            theDriver = createDriver(options_);
        }
        if (pacer_) {
            const Pacer::Wait w = pacer_->wait();
            lateness_.add(w.latenessNs, w.behind);
        }
        const int result = issue(*theDriver, c);
        ++issued_;
        output_.after();
        if (result != 0) {
            ++failed_;
            // On the simulator link a failure means a lost frame, and so does
            // a refused transfer on the SPI device. Otherwise it is a read-back
            // that differs, which the converter's echo of earlier frames
            // explains, so it is only counted.
            if (options_.simulator || (theSpidev != nullptr && theSpidev->lastTransferError() != 0)) {
                ++undelivered_;
                return false;
            }
        }
        return true;
    }

    // The summary line on standard error; `stopped` when the run ended
    // before the last command.
    void summary(bool stopped) const
    {
        std::string text = stopped ? "arrêt avant la fin ; " : "";
        if (options_.dryRun) {
            programError(text + "commandes vérifiées : " + std::to_string(issued_));
            return;
        }
        // A failed command whose frame was clocked out all the same counts
        // as sent; one that never left does not, and the run stopped there.
        const uint64_t sent = issued_ - undelivered_;
        text += "commandes envoyées : " + std::to_string(sent) + ", en échec : "
            + std::to_string(failed_);
        if (pacer_) {
            text += ", en retard : " + std::to_string(lateness_.behind())
                + ", retard médian : " + milliseconds(lateness_.percentileNs(50))
                + ", 99e centile : " + milliseconds(lateness_.percentileNs(99))
                + ", retard maximal : " + milliseconds(lateness_.maxNs());
        }
        programError(text);
    }

private:
    const Options& options_;
    std::unique_ptr<Pacer> pacer_;
    LatenessStats lateness_;
    TraceOutput output_;
    uint64_t issued_ = 0;
    uint64_t failed_ = 0;
    uint64_t undelivered_ = 0; // failed and never left: the last command
};

bool isStdin(const std::string& source)
{
    return source == kStdinArgument;
}

// Standard input, line by line as it arrives: a bad line stops the run.
bool sendStdin(Sender& sender)
{
    const std::string name = kStdinName;
    return readCommands(stdin, name, true, [&sender, &name](const Command& c, uint64_t line) {
        return sender.send(c, name, line);
    });
}

} // namespace

int runSequence(const Options& options)
{
    // Every file is read and checked before anything is sent.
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

    TraceOutput::ignoreBrokenPipe();
    Sender sender(options);
    size_t nextFile = 0;
    for (const std::string& source : options.sources) {
        bool ok = true;
        if (isStdin(source)) {
            ok = sendStdin(sender);
        } else {
            const LoadedFile& file = files[nextFile++];
            for (const SourcedCommand& c : file.commands) {
                if (!sender.send(c.command, file.name, c.line)) {
                    ok = false;
                    break;
                }
            }
        }
        if (!ok) {
            sender.summary(true);
            return 1;
        }
    }
    sender.summary(false);
    return 0;
}

} // namespace voltseq
