/* LibTomMath for the program: what its DSA verification does not reach, taken out.
 * scripts/setup.sh builds the library with LTM_NOTHING and the functions the core calls
 * (BN_..._C on the command line); the library's class file (tommath_class.h) adds
 * everything those may call, and this file, appended to the class file, takes out
 * again the branches DSA never takes, after the closure's last pass:
 * - multiplication beyond Comba (Karatsuba, Toom-Cook, unbalanced): DSA's numbers
 *   (at most 3,072 bits, 110 digits) stay far below the Comba limit of 512 digits;
 * - reductions for special moduli (diminished radix, 2^k) and the Barrett path that
 *   exponentiation takes for even moduli: a DSA prime is odd and reduced by
 *   Montgomery's method;
 * - the modular inverse for even moduli: q is an odd prime.
 * What is removed is gone from the library's dispatch as well (MP_HAS), so a call that
 * would need it returns MP_VAL instead of linking it. */
#undef BN_S_MP_KARATSUBA_MUL_C
#undef BN_S_MP_KARATSUBA_SQR_C
#undef BN_S_MP_TOOM_MUL_C
#undef BN_S_MP_TOOM_SQR_C
#undef BN_S_MP_BALANCE_MUL_C
#undef BN_MP_DR_IS_MODULUS_C
#undef BN_MP_DR_SETUP_C
#undef BN_MP_DR_REDUCE_C
#undef BN_MP_REDUCE_IS_2K_C
#undef BN_MP_REDUCE_IS_2K_L_C
#undef BN_MP_REDUCE_2K_SETUP_C
#undef BN_MP_REDUCE_2K_SETUP_L_C
#undef BN_MP_REDUCE_2K_C
#undef BN_MP_REDUCE_2K_L_C
#undef BN_S_MP_EXPTMOD_C
#undef BN_MP_REDUCE_C
#undef BN_MP_REDUCE_SETUP_C
#undef BN_S_MP_MUL_HIGH_DIGS_C
#undef BN_S_MP_MUL_HIGH_DIGS_FAST_C
#undef BN_S_MP_INVMOD_SLOW_C
#undef BN_MP_DIV_3_C
