// The PDF password wizard's slice of its wizard: the lock or unlock choice and the typed password.
import type { PasswordMode } from '../../../domain/pdf-options';
import { toolSlice } from '../tool-slice';

export interface PdfPasswordState {
  password: string;
  passwordConfirm: string;
  passwordShowPassword: boolean;
  passwordMode: PasswordMode;
}

export const pdfPasswordSlice = toolSlice<PdfPasswordState>('pdf_password');
