// The board producer: a small PEIM the bench places before the module in the
// boot volume, so the real PEI core gets the board's inputs as a platform's
// own PEIM would give them: the SMRAM reservation HOBs, the configuration
// PPI carrying the record, and the read-only variable PPI over the product
// variable. Everything it gives comes from its RAW section (BoardInputs.h).
#include "base/Pi.h"
#include "emu/pei/BoardInputs.h"
#include "sim/pi/Guids.h"

using namespace sip;

extern "C" {
// Byte loops the compiler may turn into calls.
void *memcpy(void *to, const void *from, size_t n) {
  // Writing through volatile keeps the compiler from turning this loop back into a call to memcpy,
  // which would call itself without end.
  auto *t = static_cast<volatile uint8_t *>(to);
  const auto *f = static_cast<const uint8_t *>(from);
  for (size_t i = 0; i < n; ++i) {
    t[i] = f[i];
  }
  return to;
}
void *memset(void *to, int value, size_t n) {
  auto *t = static_cast<volatile uint8_t *>(to);
  for (size_t i = 0; i < n; ++i) {
    t[i] = static_cast<uint8_t>(value);
  }
  return to;
}
}

namespace {

constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorBit | 3;
constexpr UINT8 SectionRaw = 0x19;
constexpr UINT32 VariableAttributes = 0x00000007;  // non-volatile, boot service, runtime

using FindSectionDataFn = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **, UINT8 SectionType,
                                               EFI_PEI_FILE_HANDLE File, VOID **Data);
using AllocatePoolFn = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer);

const EFI_GUID PlatformConfigPpiGuid = {SIM_PLATFORM_CONFIG_PPI_GUID};
const EFI_GUID ReadOnlyVariable2PpiGuid = {SIM_READ_ONLY_VARIABLE2_PPI_GUID};
const EFI_GUID SmramReserveHobGuid = {SIM_SMRAM_RESERVE_HOB_GUID};
const EFI_GUID ProductVariableGuid = {SIM_PRODUCT_VARIABLE_GUID};
const CHAR16 ProductVariableName[] = {SIM_PRODUCT_VARIABLE_NAME};

// The variable PPI with the inputs it answers from behind it.
struct VariablePpi {
  // Must stay the first member: GetVariable receives a pointer to it and casts that to the whole
  // VariablePpi.
  EFI_PEI_READ_ONLY_VARIABLE2_PPI ppi;
  const sip_bench::BoardInputs *inputs;
};

// One pool block holds the descriptors and the variable PPI. The core keeps pointers to what is
// installed, so neither may live on the entry point's stack.
struct Descriptors {
  EFI_PEI_PPI_DESCRIPTOR list[2];
  VariablePpi variable;
};

// A line on the debug port, as platform code in PEI writes its messages.
void Say(const char *text) {
  for (; *text != 0; ++text) {
    __asm__ volatile("outb %0, %1" : : "a"(*text), "Nd"(static_cast<uint16_t>(0x402)));
  }
}

bool SameBytes(const void *a, const void *b, size_t n) {
  const auto *x = static_cast<const uint8_t *>(a);
  const auto *y = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) {
      return false;
    }
  }
  return true;
}

// The terminating 0 takes part in the comparison, so a name that is only a prefix of the other
// fails there, and neither string is read past its end.
bool IsProductVariable(const CHAR16 *name) {
  for (size_t i = 0;; ++i) {
    if (name[i] != ProductVariableName[i]) {
      return false;
    }
    if (name[i] == 0) {
      return true;
    }
  }
}

const uint8_t *At(const sip_bench::BoardInputs *inputs, uint32_t offset) {
  return reinterpret_cast<const uint8_t *>(inputs) + offset;
}

// Answers as a variable store of one variable does.
EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                              const CHAR16 *VariableName, const EFI_GUID *VariableGuid,
                              UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  const sip_bench::BoardInputs *inputs = reinterpret_cast<const VariablePpi *>(This)->inputs;
  if (VariableName == nullptr || VariableGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A read that is meant to fail and a variable that is absent give the same answer as an unknown
  // name or GUID.
  if ((inputs->flags & sip_bench::VariableReadFails) != 0 ||
      (inputs->flags & sip_bench::VariablePresent) == 0 || !IsProductVariable(VariableName) ||
      !SameBytes(VariableGuid, &ProductVariableGuid, sizeof(EFI_GUID))) {
    return EFI_NOT_FOUND;
  }
  // Comes before the check of Data, so a caller can pass a size of 0 and no buffer to learn the
  // size. For a variable of 8 bytes, a *DataSize of 4 becomes 8 and nothing is copied; exactly 8
  // is enough.
  if (inputs->variableSize > *DataSize) {
    *DataSize = inputs->variableSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && inputs->variableSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  memcpy(Data, At(inputs, inputs->variableOffset), inputs->variableSize);
  *DataSize = inputs->variableSize;
  // Attributes is optional, and it is written only on success.
  if (Attributes != nullptr) {
    *Attributes = VariableAttributes;
  }
  return EFI_SUCCESS;
}

// Listing names is not offered, but the PPI's second pointer still needs a function behind it; the
// arguments are left untouched.
EFI_STATUS EFIAPI NextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, UINTN *, CHAR16 *,
                                   EFI_GUID *) {
  return EFI_UNSUPPORTED;
}

// Walks the packed records, one GUID HOB for each. It relies on reservationCount and the lengths
// matching the section, as nothing here checks them against its end.
void CreateReservations(const EFI_PEI_SERVICES **ps, const sip_bench::BoardInputs *inputs) {
  const uint8_t *next = At(inputs, inputs->reservationOffset);
  for (uint32_t i = 0; i < inputs->reservationCount; ++i) {
    uint32_t length = 0;
    memcpy(&length, next, 4);
    VOID *hob = nullptr;
    // The core is asked for header, GUID and data together: with the 24 bytes of
    // EFI_HOB_GUID_TYPE, a block of 40 bytes asks for 64. The service takes a 16-bit length.
    const EFI_STATUS status =
        (*ps)->CreateHob(ps, EFI_HOB_TYPE_GUID_EXTENSION,
                         static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + length), &hob);
    // A HOB that could not be made is left out, and the walk still moves on to the next record.
    if (!EfiError(status)) {
      auto *guidHob = static_cast<EFI_HOB_GUID_TYPE *>(hob);
      memcpy(&guidHob->Name, &SmramReserveHobGuid, sizeof(EFI_GUID));
      memcpy(guidHob + 1, next + 4, length);
    }
    // Steps over the length field and the data, rounded up to 4: a length of 5 and a length of 8
    // both advance by 12.
    next += (4 + length + 3) & ~3u;
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices) {
  const EFI_PEI_SERVICES *table = *PeiServices;
  VOID *section = nullptr;
  if (EfiError(reinterpret_cast<FindSectionDataFn>(table->FfsFindSectionData)(
          PeiServices, SectionRaw, FileHandle, &section))) {
    return EFI_NOT_FOUND;
  }
  const auto *inputs = static_cast<const sip_bench::BoardInputs *>(section);
  // Checked before any offset in the section is used.
  if (inputs->signature != sip_bench::BoardInputsSignature) {
    return EFI_NOT_FOUND;
  }
  Say("BoardProducer: SMRAM reservations, configuration and variable PPIs of the board\n");
  // The HOBs do not depend on the pool, so they exist even when the allocation below fails.
  CreateReservations(PeiServices, inputs);

  VOID *pool = nullptr;
  if (EfiError(reinterpret_cast<AllocatePoolFn>(table->AllocatePool)(PeiServices,
                                                                     sizeof(Descriptors), &pool))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *d = static_cast<Descriptors *>(pool);
  d->variable.ppi.GetVariable = GetVariable;
  d->variable.ppi.NextVariableName = NextVariableName;
  d->variable.inputs = inputs;
  // Descriptors are packed from the front whichever flags are set, so the list handed to the core
  // has no gap.
  UINTN count = 0;
  if ((inputs->flags & sip_bench::InstallPlatformConfig) != 0) {
    // Without the record the PPI is still installed, with a null interface: a module can locate it
    // and get no configuration.
    const bool record = (inputs->flags & sip_bench::PlatformConfigRecord) != 0;
    d->list[count++] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &PlatformConfigPpiGuid,
                        record ? const_cast<uint8_t *>(At(inputs, inputs->configOffset)) : nullptr};
  }
  if ((inputs->flags & sip_bench::InstallVariablePpi) != 0) {
    d->list[count++] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &ReadOnlyVariable2PpiGuid, &d->variable};
  }
  // Leaves before list[count - 1] would index in front of the array.
  if (count == 0) {
    return EFI_SUCCESS;
  }
  // The core reads descriptors until it meets this flag, so it belongs on the last one filled:
  // list[0] for one PPI, list[1] for two.
  d->list[count - 1].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  return table->InstallPpi(PeiServices, d->list);
}
