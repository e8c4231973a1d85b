#include "startup.h"

#include <chrono>
#include <memory>
#include <thread>

#include "autostart.h"
#include "cmdline.h"
#include "config.h"
#include "detect.h"
#include "http_server.h"
#include "identity.h"
#include "listing_cache.h"
#include "logger.h"
#include "path.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "probe.h"
#include "server.h"
#include "tray.h"
#include "update.h"

namespace qpb {

namespace {

void anotherBridge(logger& log, const std::string& version, const std::string& addr, const Options& opt) {
  log.Printf("another %s (%s) is already listening on %s; exiting", kName, version, addr);
  if (version.find("test") != std::string::npos) {
    sys::alert(kDisplayName,
               "Pe acest PC rulează încă programul de TEST (bridge.exe, fereastra neagră).\n"
               "Închide fereastra neagră, apoi pornește din nou quintava-pos-bridge.exe.\n\n"
               "Ezen a gépen még fut a TESZT program (bridge.exe, fekete ablak).\n"
               "Zárd be a fekete ablakot, majd indítsd újra az quintava-pos-bridge.exe-t.");
  } else if (!opt.noTray && !opt.autostart) {
    sys::alert(kDisplayName, "Programul rulează deja (versiunea " + version + ").\nA program már fut.");
  }
}

std::shared_ptr<HttpServer> listenLoop(logger& log, const std::string& addr, int port) {
  Err last;
  for (int attempt = 0;; attempt++) {
    auto res = HttpServer::listen("127.0.0.1", port);
    if (!res.err) return res.value;
    last = res.err;
    if (attempt >= 15) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  log.Printf("cannot listen on %s: %v", addr, *last);
  sys::alert(kDisplayName, "Portul " + addr + " este ocupat de alt program.\n" +
                               "Dacă e deschisă fereastra neagră a programului de test (bridge.exe), închide-o și "
                               "pornește din nou.\n\n" +
                               "A " + addr + " portot egy másik program használja.\n" +
                               "Ha nyitva van a teszt program fekete ablaka (bridge.exe), zárd be, és indítsd "
                               "újra.\n\n" + *last);
  return nullptr;
}

}  // namespace

int runBridge(const std::vector<std::string>& args) {
  sys::initProcess();
  // 1. The executable path and folder.
  std::string exe = sys::executablePath();
  std::string exeDir = exe.empty() ? fs::currentDir() : dirName(exe);
  // 2. The state folder, before the command line: the default of `config` lies in it.
  std::string state = stateDir(exeDir);
  std::string defaultConfig = joinPath(state, kSettingsFileName);
  // 3. The command line.
  Options opt;
  ParseOutcome parsed = parseCommandLine(args, defaultConfig, opt);
  if (parsed.kind == ParseOutcome::help) {
    sys::writeStderr(usageText(defaultConfig));
    return 0;
  }
  if (parsed.kind == ParseOutcome::error) {
    sys::writeStderr(parsed.message + "\n" + usageText(defaultConfig));
    return 2;
  }
  // 4. -version.
  if (opt.version) {
    sys::writeStdout(std::string(kName) + " " + kVersion + "\n");
    return 0;
  }
  // 5. The log, echoed to standard error with -dev or -no-tray.
  logger::Echo echo;
  if (opt.dev || opt.noTray) echo = [](const std::string& line) { sys::writeStderr(line); };
  // Lives for the whole process: handlers and background tasks hold it.
  auto* log = new logger(joinPath(state, kLogFileName), echo);
  // 6.
  log->Printf("%s %s starting (%s/%s) exe=%s", kName, kVersion, kOS, kArch, exe);
  // 7. Hook: remove the executable replaced by the last update.
  sys::startThread([exe] { cleanupOld(exe); });
  // 8. Settings.
  auto loaded = loadConfig(opt.config);
  auto* cfg = new config(loaded.value);
  if (loaded.err) log->Printf("config %s unreadable, using defaults: %v", opt.config, *loaded.err);
  // 9.
  if (opt.port > 0) cfg->Port = opt.port;
  if (opt.dev) cfg->Dev = true;
  // 10. The data folder.
  if (!opt.dir.empty()) {
    cfg->Dir = opt.dir;
    cfg->DirSource = "-dir flag";
  } else if (!cfg->Dir.empty() && !fs::isDir(cfg->Dir)) {
    log->Printf("configured folder %s no longer exists, re-detecting", cfg->Dir);
    cfg->Dir.clear();
  }
  // 11. Hook: detect the data folder and save the settings.
  if (cfg->Dir.empty()) startupDetect(*cfg, exeDir, opt.config, *log);
  // 12.
  log->Printf("folder=%s port=%d config=%s", cfg->Dir, cfg->Port, opt.config);
  // 13. Another bridge on this port?
  std::string addr = "127.0.0.1:" + std::to_string(cfg->Port);
  std::string other = runningVersion(addr);
  if (!other.empty()) {
    anotherBridge(*log, other, addr, opt);
    return 0;
  }
  // 14. Bind.
  auto server = listenLoop(*log, addr, cfg->Port);
  if (!server) return 1;
  // 15. The bridge record and, hook, the updater.
  auto* b = new bridge(*cfg, opt.config, *log, Instant::now());
  auto* up = newUpdater(cfg->updateURL(), exe, *log, [b] { return b->lastPrintAt(); }).release();
  b->up = up;
  // The swap hands the port over to the new build and takes it back if that does not answer.
  up->attach({server->port(), [server] { server->stopListening(); }, [server] { return server->listenAgain(); },
              [server](std::chrono::milliseconds limit) { return server->waitIdle(limit); }, &b->prints});
  // 16. Serve in the background.
  Handler handler = b->routes();
  server->onRefusal([b](const Request& r, Response& w) { b->addCorsHeaders(r, w); });
  server->onError([log](const std::string& text) { log->Printf("http: %s", text); });
  server->aroundBatches([] { return std::make_shared<ListingCache::Moment>(); });
  sys::startThread(
      [server, handler, log] {
        Err e = server->serve(handler, HttpServer::Calls::onEventLoop);
        if (e) {
          log->Printf("server stopped: %v", *e);
          sys::exitProcess(1);
        }
      },
      1 << 20);
  // 17, 18.
  log->Printf("listening on http://%s", addr);
  if (echo) sys::writeStderr(formatf("%s %s\n  folder: %s\n  listening on http://%s\n", kName, kVersion, cfg->Dir, addr));
  // 19. Hook: autostart.
  if (!opt.noAutostart) startupAutostart(*b, exe);
  // 20. Hook: the update loop.
  sys::startThread([up] { up->loop(); });
  // 21. The main thread: blocked, or the tray's.
  if (opt.noTray) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  runTrayHook(*b, exe, [server, log] {
    server->close();
    log->Printf("exit");
    sys::exitProcess(0);
  });
  return 0;
}

}  // namespace qpb
