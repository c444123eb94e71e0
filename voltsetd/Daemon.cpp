// SPDX-License-Identifier: GPL-3.0-or-later
// The daemon's start and its serving, once the options are read.
#include <fcntl.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <common/Escape.h>
#include <dacmodel/StateFile.h>
#include <frontend/DriverFrontEnd.h>
#include <frontend/OutputPolicy.h>
#include <voltset/Version.h>

#include "Daemon.h"
#include "DriverSink.h"
#include "ListenSockets.h"
#include "SavedState.h"
#include "Server.h"
#include "StateKeeper.h"
#include "http/Panel.h"
#include "scpi/Engine.h"

namespace {

[[noreturn]] void fail(const std::string& text)
{
    const std::string shown = dacdrive_common::escapeControls(text);
    fprintf(stderr, "voltsetd : %s\n", shown.c_str());
    exit(1);
}

// What the daemon starts from, and what it sends first.
struct Start {
    voltsetd::Channels model{};             // the chip's power-on state unless taken from the file
    std::vector<voltsetd::RestoreFrame> frames; // --restore after a reboot
    std::optional<voltsetd::StateKeeper> keeper;
};

// The three cases of a state file at start: the same boot (the model is
// the file's, nothing is sent), another boot (the power-on model, and the
// saved levels sent again with --restore), or none yet (created).
Start readStart(const voltsetd::Options& o)
{
    Start s;
    if (o.stateFile.empty()) {
        return s;
    }
    std::string error;
    std::string bootId;
    if (!voltsetd::readBootId(o.bootIdFile, bootId, error)) {
        fail(error);
    }
    std::string target;
    if (!dacmodel::resolveStatePath(o.stateFile, target, error)) {
        fail("fichier d'état inutilisable : " + error);
    }
    std::string savedBoot;
    voltsetd::Channels saved{};
    switch (voltsetd::readStateFile(target, savedBoot, saved, error)) {
    case voltsetd::StateRead::Invalid:
        fail(error + " ; il n'est pas réécrit, corrigez-le ou retirez-le");
    case voltsetd::StateRead::Loaded:
        if (savedBoot == bootId) {
            s.model = saved;
        } else if (o.restore) {
            s.frames = voltsetd::restoreFrames(saved);
        }
        break;
    case voltsetd::StateRead::Missing:
        break;
    }
    s.keeper.emplace(target, bootId);
    return s;
}

// With --quiet the trace goes nowhere: standard output becomes /dev/null,
// and the ready line goes to the descriptor returned, the original one.
int readyOutput(bool quiet)
{
    if (!quiet) {
        return STDOUT_FILENO;
    }
    std::cout.flush();
    fflush(stdout);
    const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        fail("--quiet : sortie standard impossible à détourner");
    }
    close(null);
    return saved;
}

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// The one driver, for the daemon's whole life: the SPI device held for it
// alone.
const frontend::Driver& openDriver(const voltsetd::Options& options)
{
    frontend::DriverChoice choice;
    choice.simulator = options.simulator;
    choice.device = options.haveDevice ? options.device.c_str() : nullptr;
    choice.speedHz = options.speedHz;
    choice.lock = SpidevLtc2600::Lock::Exclusive;
    const frontend::Driver& driver = frontend::makeDriver(choice);
    // A client gone mid-reply gives a write error, never SIGPIPE; so does
    // a reader of the trace that went away.
    frontend::keepSendingWithoutReader();
    return driver;
}

// Sends the saved levels again (--restore after a reboot), then writes
// the state file as the daemon starts from it.
void restore(scpi::Engine& engine, Start& start)
{
    for (const voltsetd::RestoreFrame& f : start.frames) {
        std::string why;
        if (!engine.sendFrame(f.command, f.channel, f.value, why)) {
            // The file keeps the saved levels and their boot id, so that the
            // next start restores them again: the frames do not depend on
            // what the channels hold, and none of the levels is lost.
            fail("restauration interrompue : " + why);
        }
    }
    std::string error;
    if (start.keeper && !start.keeper->save(engine.model(), error)) {
        fail("fichier d'état impossible à écrire : " + error);
    }
}

// Opens the front panel's sockets and starts it on the server's loop;
// ends the process, its sockets closed, when it cannot.
void openPanel(const voltsetd::Options& options, scpi::Engine& engine, voltsetd::Server& server,
               voltsetd::ListenSockets& listeners, voltsetd::ListenSockets& httpListeners,
               std::optional<voltsetd::http::Panel>& panel)
{
    std::string error;
    if (!httpListeners.open(options.http, error)) {
        listeners.closeAll();
        fail(error);
    }
    voltsetd::http::PanelSettings settings;
    settings.admit = [&options](const sockaddr_storage& peer) {
        return voltsetd::peerAllowed(peer, options.allow);
    };
    settings.maxClients = options.maxClients;
    settings.frameSent = [&server] { server.save(); };
    settings.hosts = options.httpHosts;
    settings.lockHolder = [&server](const scpi::Connection& holder) {
        return "SCPI client " + server.peerOf(holder);
    };
    panel.emplace(server.loop(), engine, std::move(settings));
    for (const voltsetd::ListenSocket& l : httpListeners.sockets()) {
        if (!panel->addListener(l.fd, l.shown, error)) {
            listeners.closeAll();
            httpListeners.closeAll();
            fail(error);
        }
    }
    server.onLine([&panel] { panel->modelChanged(); });
}

// "voltsetd : prêt (pid N) : ADDRESS...", each address listened on.
std::string readyLine(const voltsetd::ListenSockets& listeners,
                      const std::optional<voltsetd::http::Panel>& panel)
{
    std::string ready = "voltsetd : prêt (pid " + std::to_string(getpid()) + ") :";
    for (const voltsetd::ListenSocket& l : listeners.sockets()) {
        ready += " " + dacdrive_common::escapeControls(l.shown);
    }
    if (panel) {
        for (const std::string& address : panel->addresses()) {
            ready += " " + dacdrive_common::escapeControls(address);
        }
    }
    return ready + "\n";
}

} // namespace

namespace voltsetd {

int runDaemon(const Options& options)
{
    std::string error;
    Start start = readStart(options);

    const frontend::Driver& driver = openDriver(options);
    const int readyFd = readyOutput(options.quiet);

    DriverSink sink(driver);
    scpi::Engine engine(sink, std::string("voltset,voltsetd,") + frontend::driverName(driver.kind)
                                  + "," + VOLTSET_VERSION,
                        start.model);
    restore(engine, start);

    ListenSockets listeners;
    size_t passed = 0;
    if (!listeners.takePassed(passed, error) || (passed == 0 && !listeners.open(options.listen, error))) {
        fail(error);
    }
    ServerLimits limits;
    limits.maxClients = options.maxClients;
    Server server(engine, start.keeper ? &*start.keeper : nullptr, options.allow, limits);
    if (!server.start(listeners, error)) {
        listeners.closeAll();
        fail(error);
    }

    // The front panel (--http): sockets of its own, the same loop, engine
    // and access rule; every client's lines reach its event streams.
    ListenSockets httpListeners;
    std::optional<http::Panel> panel;
    if (!options.http.empty()) {
        openPanel(options, engine, server, listeners, httpListeners, panel);
    }

    const std::string ready = readyLine(listeners, panel);
    std::cout.flush();
    fflush(stdout);
    writeAll(readyFd, ready);
    sd_notify(0, "READY=1");

    const int status = server.run();
    sd_notify(0, "STOPPING=1");
    panel.reset();
    httpListeners.closeAll();
    listeners.closeAll();
    std::cout.flush();
    return status;
}

} // namespace voltsetd
