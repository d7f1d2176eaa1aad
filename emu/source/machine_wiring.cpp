// SPDX-License-Identifier: Apache-2.0
// The machine put together (emu/machine.h): memory and engine, new or an
// earlier machine's; the engine's hooks; the peripheral blocks on the bus
// and their request lines to the interrupt controller; the board's events
// that concern the core; and the marks of the image's addresses that the
// run loop looks at.
#include <unicorn/unicorn.h>

#include "emu/machine.h"
#include "emu/memory_map.h"

namespace emu {

namespace {

// The engine's lasting hooks report to the machine that owns it now.
Machine *self(void *user) { return static_cast<Machine *>(static_cast<Engine *>(user)->owner()); }

// The engine's callbacks. Nothing may be thrown through the engine: the
// machine's handlers turn every problem into a fault of the run.
void codeHook(uc_engine *, std::uint64_t address, std::uint32_t size, void *user)
{
    self(user)->onCode(static_cast<std::uint32_t>(address), size);
}

void interruptHook(uc_engine *, std::uint32_t number, void *user) { self(user)->onInterrupt(number); }

bool invalidAccessHook(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *user)
{
    return self(user)->onInvalidAccess(static_cast<int>(type), address, size);
}

// A new memory with image loaded, or an earlier machine's loaded again.
std::unique_ptr<GuestMemory> memoryFor(const ElfImage &image, std::unique_ptr<GuestMemory> memory)
{
    if (!memory) {
        return std::make_unique<GuestMemory>(image);
    }
    memory->load(image);
    return memory;
}

// A new engine over memory, or an earlier machine's reset onto it.
std::unique_ptr<Engine> engineOn(GuestMemory &memory, std::unique_ptr<Engine> engine, bool flashUnchanged)
{
    if (!engine) {
        return std::make_unique<Engine>(memory);
    }
    engine->reuse(memory, flashUnchanged);
    return engine;
}

}  // namespace

Machine::Machine(sim::Board &board, const ElfImage &image, const sim::Application &application, MachineConfig config)
    : Machine(board, image, application, Parts{}, config)
{
}

// The parts are taken by value: their members are moved into the new machine.
// cppcheck-suppress passedByValue
Machine::Machine(sim::Board &board, const ElfImage &image, const sim::Application &application, Parts parts,
                 MachineConfig config)
    : board_(board),
      image_(image),
      config_(config),
      memory_(memoryFor(image, std::move(parts.memory))),
      engine_(engineOn(*memory_, std::move(parts.engine), !parts.flashWritten)),
      code_(*memory_, config_.cycleModel, std::move(parts.decoded)),
      vim_(vectorRam_),
      sci_(board.uart(), board.link(), system_, *this),
      gio_(board.portA()),
      rti_(board.rti(), system_, *this),
      semihosting_(*memory_, [this](const std::string &text) { consoleWrite(text); }),
      waits_(
          image, *memory_, application.busyWaitRoutines,
          [this](std::uint32_t a, bool thumb) { return code_.flashCycles(a, thumb); }, config_.cycleModel,
          std::move(parts.loops)),
      flags_(image, *memory_, application.flags)
{
    PeripheralBus::Client &client = *this;
    bus_ = std::make_unique<PeripheralBus>(*engine_, client,
                                           std::map<Block, RegisterBlock *>{{Block::Gpio, &gio_},
                                                                            {Block::Serial, &sci_},
                                                                            {Block::VectorRam, &vectorRam_},
                                                                            {Block::Timer, &rti_},
                                                                            {Block::InterruptController, &vim_},
                                                                            {Block::System, &system_}});
    sci_.requests.connect(vim_, requestWiring(Block::Serial));
    rti_.requests.connect(vim_, requestWiring(Block::Timer));

    engine_->setOwner(this);
    if (!engine_->hasLastingHooks()) {
        engine_->lastingHook(UC_HOOK_CODE, reinterpret_cast<void *>(&codeHook));
        engine_->lastingHook(UC_HOOK_INTR, reinterpret_cast<void *>(&interruptHook));
        engine_->lastingHook(UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&invalidAccessHook));
    }

    // The routine that arms receptions: each call is published, with the
    // length it is given. An image without it arms nothing the board sees.
    if (auto sym = image.symbol(application.receptionRoutine); sym && sym->function) {
        mark(sym->address).receptionEntry = true;
    }

    markParkingLoops();
    markBusyWaits();

    board_.uart().onRxReady = [this] {
        sci_.received();
        checkAt_ = Cycles{};
    };
    board_.rti().onCompareIrq = [this](int) {
        rti_.updateRequests();
        checkAt_ = Cycles{};
    };
    // The transmit interrupt, when enabled, is requested from here on: the
    // next instruction looks at it.
    board_.uart().onTxReady = [this] {
        sci_.transmitterReady();
        if (vim_.anyPending()) {
            checkAt_ = Cycles{};
        }
    };
}

Machine::Parts Machine::partsOf(std::unique_ptr<Machine> machine)
{
    Parts parts{std::move(machine->memory_), std::move(machine->engine_), machine->flashWritten_,
                machine->code_.release(), machine->waits_.loops()};
    parts.engine->setOwner(nullptr);
    machine.reset();
    return parts;
}

Machine::~Machine()
{
    board_.uart().onRxReady = nullptr;
    board_.uart().onTxReady = nullptr;
    board_.rti().onCompareIrq = nullptr;
}

Machine::Mark &Machine::mark(std::uint32_t address)
{
    code_.setMarked(address, true);
    return marks_[address];
}

void Machine::unmarkIfEmpty(std::uint32_t address)
{
    auto it = marks_.find(address);
    if (it == marks_.end() || !it->second.empty()) {
        return;
    }
    marks_.erase(it);
    code_.setMarked(address, false);
}

bool Machine::probe(const std::string &function)
{
    auto sym = image_.symbol(function);
    if (!sym || !sym->function) {
        return false;
    }
    mark(sym->address).probedEntry = static_cast<int>(probes_.add(function));
    return true;
}

}  // namespace emu
