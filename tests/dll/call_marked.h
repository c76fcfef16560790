// A checked call for the DLL-level tests: calls a function through a
// hand-made frame and reports whether it removed its own arguments and kept
// the registers the Windows conventions make the callee preserve.
// Defines an assembler symbol: include it in one source file per program.
#ifndef PCDFILTER_TESTS_DLL_CALL_MARKED_H_
#define PCDFILTER_TESTS_DLL_CALL_MARKED_H_

#include <stdint.h>

// Calls `fn` with `count` 32-bit arguments while ebx, esi, edi and ebp hold
// marker values. Returns fn's result; `*bytesLeft` gets how many bytes of
// arguments the callee left on the stack (0 for standard call, 4 x count
// for the C convention; negative when it removed more than it was given),
// `*registersKept` 1 when the four registers came back intact.
extern "C" uint32_t CallMarked(const void* fn, const uint32_t* args, int32_t count,
                               int32_t* bytesLeft, int32_t* registersKept);
asm(R"(
  .data
  .p2align 2
markedFrame: .long 0
markedStack: .long 0
  .text
  .globl _CallMarked
_CallMarked:
  pushl %ebp
  movl  %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl  %ebp, markedFrame
  movl  %esp, markedStack
  movl  16(%ebp), %ecx
  movl  12(%ebp), %edx
1:
  testl %ecx, %ecx
  jz    2f
  decl  %ecx
  pushl (%edx,%ecx,4)
  jmp   1b
2:
  movl  8(%ebp), %eax
  movl  $0x0B0B0B0B, %ebx
  movl  $0x5E5E5E5E, %esi
  movl  $0xD1D1D1D1, %edi
  movl  $0xEBEBEBEB, %ebp
  call  *%eax
  movl  %esp, %ecx
  xorl  %edx, %edx
  cmpl  $0x0B0B0B0B, %ebx
  jne   3f
  cmpl  $0x5E5E5E5E, %esi
  jne   3f
  cmpl  $0xD1D1D1D1, %edi
  jne   3f
  cmpl  $0xEBEBEBEB, %ebp
  jne   3f
  movl  $1, %edx
3:
  movl  markedFrame, %ebp
  movl  markedStack, %esp
  subl  %esp, %ecx
  negl  %ecx
  movl  20(%ebp), %ebx
  movl  %ecx, (%ebx)
  movl  24(%ebp), %ebx
  movl  %edx, (%ebx)
  popl  %edi
  popl  %esi
  popl  %ebx
  popl  %ebp
  ret
)");

#endif  // PCDFILTER_TESTS_DLL_CALL_MARKED_H_
