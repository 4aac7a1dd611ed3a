/*
 * ws_sites.S - the three guest instructions a widescreen game.toml would
 * name as sites, each alone in a function so that its address is known:
 * a screen-edge compare of a projected x, a field-of-view half-angle and a
 * player x bound; then two screen tests of the kinds that the automatic
 * screen-x detection finds without a site.
 */
    .text
    .set noreorder

/* v0 = (a0 < 320) */
    .globl ws_screen_cull
    .type ws_screen_cull, @function
ws_screen_cull:
    slti  $v0, $a0, 320
    jr    $ra
    nop
    .size ws_screen_cull, . - ws_screen_cull

/* v0 = 512, 45 degrees in 4096ths of a turn */
    .globl ws_fov_angle
    .type ws_fov_angle, @function
ws_fov_angle:
    addiu $v0, $zero, 512
    jr    $ra
    nop
    .size ws_fov_angle, . - ws_fov_angle

/* v0 = 0x00A00000 */
    .globl ws_x_bound
    .type ws_x_bound, @function
ws_x_bound:
    lui   $v0, 0x00A0
    jr    $ra
    nop
    .size ws_x_bound, . - ws_x_bound

/* v0 = (a0 < 320) | (a1 <u 224) << 1: a screen test that automatic
   detection finds by its width and height compares */
    .globl ws_auto_cull
    .type ws_auto_cull, @function
ws_auto_cull:
    slti  $v0, $a0, 320
    sltiu $v1, $a1, 224
    sll   $v1, $v1, 1
    jr    $ra
    or    $v0, $v0, $v1
    .size ws_auto_cull, . - ws_auto_cull

/* v0 = 1 when the branch on a0 < 0 is taken: a sign test guarding a width
   compare in its delay slot */
    .globl ws_auto_bltz
    .type ws_auto_bltz, @function
ws_auto_bltz:
    bltz  $a0, 1f
    slti  $v1, $a0, 320
    jr    $ra
    move  $v0, $zero
1:  jr    $ra
    addiu $v0, $zero, 1
    .size ws_auto_bltz, . - ws_auto_bltz
