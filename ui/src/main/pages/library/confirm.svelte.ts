// A page's own yes/no question, answered through the Confirm dialog.
export interface Question {
  text: string;
  confirmLabel: string;
  resolve(ok: boolean): void;
}

export class Confirmer {
  question = $state<Question | null>(null);

  ask(text: string, confirmLabel: string): Promise<boolean> {
    this.question?.resolve(false);
    return new Promise((resolve) => {
      this.question = {
        text,
        confirmLabel,
        resolve: (ok) => {
          this.question = null;
          resolve(ok);
        },
      };
    });
  }
}
